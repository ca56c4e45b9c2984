// libFuzzer target for the web application's rows fed to the builders of
// the directory records: password texts, rights entries, area names and the
// catalogue records made from names and contents of any bytes. Every
// catalogue record the daemon writes must read back through the client's
// reader with the same fields.
//
// Input layout: byte 0 chooses the builder, the rest is its input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogRecords.h"
#include "dispatch/admin.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int32_t Word(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at + i < in.size() ? static_cast<uint8_t>(in[at + i]) : 0) << (8 * i);
  return static_cast<int32_t>(v);
}

// A record of each table from the input: ids from its first words, the
// texts split from the rest; read back and compared.
void RoundTrip(std::string_view in) {
  const int op = 1 + (in.empty() ? 0 : static_cast<uint8_t>(in[0]) % 3);
  const int32_t a = Word(in, 1), b = Word(in, 5), c = Word(in, 9), d = Word(in, 13), e = Word(in, 17);
  std::string_view rest = in.size() > 21 ? in.substr(21) : std::string_view();
  const size_t cut = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]) % (rest.size() + 1);
  const std::string_view name = rest.substr(0, cut), content = rest.substr(cut);
  const std::string records = EncodeStoreCatalogRecord(op, a, b, name, content) +
                              EncodeStoreElementRecord(op, a, b, name, content) +
                              EncodeStoreLinkRecord(op, a, b, c, d, e, b);
  const std::string msg = EncodeStoreTitle() + records;
  std::vector<TStoreDecodedRecord> got = DecodeStoreMessage(1005, msg);
  check(got.size() == 3);
  for (const TStoreDecodedRecord& r : got) {
    check(r.Decoded && r.Frame.Operation == op);
    if (r.Frame.Table == kStoreTableLink) {
      check(r.Fields.ElementID1 == a && r.Fields.CatalogID1 == b && r.Fields.ElementID2 == c &&
            r.Fields.CatalogID2 == d && r.Fields.Tag == e);
      continue;
    }
    if (r.Frame.Table == kStoreTableCatalog) check(r.Fields.CatalogID == a);
    if (r.Frame.Table == kStoreTableElement) check(r.Fields.ElementID == a && r.Fields.CatalogID == b);
    if (op != 3) check(r.Fields.Name == name && r.Fields.Content == content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      uint8_t out[16];
      const bool ok = ad_password_bytes(in, out);
      check(!ok || in.size() == 32);
      uint8_t big[300];
      check(hex_to_bin(in, in.size(), big, sizeof big) <= sizeof big);
      break;
    }
    case 1: {
      std::vector<kyv_permission> rights;
      for (size_t at = 0; at + 16 <= in.size(); at += 16)
        rights.push_back({Word(in, at), Word(in, at + 4), Word(in, at + 8), Word(in, at + 12)});
      std::string out;
      const size_t limit = in.empty() ? 0 : static_cast<uint8_t>(in[0]) * 64;
      if (make_infomsgr_records(rights.data(), static_cast<int>(rights.size()), &out, limit) == 0)
        check(out.size() <= limit);
      break;
    }
    case 2: {
      std::vector<area_right> areas;
      for (size_t at = 0; at < in.size(); at += 40) areas.push_back({std::string(in.substr(at, 40)), Word(in, at)});
      check(ad_area_text(areas.data(), static_cast<int>(areas.size())).size() <= kAdAreaTextMax);
      break;
    }
    default:
      RoundTrip(in);
      break;
  }
  return 0;
}
