// libFuzzer target for the splitting of a replication batch that a peer
// server sends: every record found lies inside the batch, the records cover
// it end to end, and the check-only call agrees with the splitting one.
//
// Input: the batch as it arrives.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/wire.h"
#include "server/sync.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<kyv_sync_record> out;
  const int r = sync_parse(data, size, &out);
  check(r == 0 || r == -60);
  check(sync_parse(data, size, nullptr) == r);
  if (r != 0) return 0;

  check(!out.empty());
  size_t at = 0;
  for (const kyv_sync_record& rec : out) {
    check(rec.offset == at);
    const uint32_t length = kyv_get_u32(data + at);
    check(length >= KYV_RECORD_HEADER && length <= size - at - 4);
    for (int i = 0; i < 6; ++i) check(rec.w[i] == kyv_get_u32(data + at + 4 + 4 * i));
    check(rec.data == data + at + 4 + KYV_RECORD_HEADER);
    const uint32_t kind = TypeCodeKind(rec.w[3]);
    check(rec.trailer == (kind == 4 || kind == 10));
    const size_t trailer = rec.trailer ? 8 : 0;
    check(KYV_RECORD_HEADER + rec.size + trailer == length);
    if (rec.trailer) {
      check(rec.status == kyv_get_u32(rec.data + rec.size));
      check(rec.recipient == kyv_get_u32(rec.data + rec.size + 4));
    }
    at += 4 + static_cast<size_t>(length);
  }
  check(at == size);
  return 0;
}
