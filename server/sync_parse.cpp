// Splitting of a replication batch into its records. Kept apart from the
// replication step machines: it reads nothing but the batch, so it can be
// tested and fuzzed without the rest of the server.
#include <new>

#include "protocol/results.h"
#include "protocol/wire.h"
#include "server/sync.h"

int sync_parse(const uint8_t* body, size_t len, std::vector<kyv_sync_record>* out) {
  if (out != nullptr) out->clear();
  if (body == nullptr || len < KYV_RECORD_HEADER) return -KYV_ERR_INTERNAL;
  size_t at = 0;
  while (at < len) {
    if (len - at < 4) return -KYV_ERR_INTERNAL;
    uint32_t size = kyv_get_u32(body + at);
    if (size < KYV_RECORD_HEADER || size > len - at - 4) return -KYV_ERR_INTERNAL;
    kyv_sync_record r;
    r.offset = at;
    for (int i = 0; i < 6; ++i) r.w[i] = kyv_get_u32(body + at + 4 + 4 * i);
    r.data = body + at + 4 + KYV_RECORD_HEADER;
    r.size = size - static_cast<uint32_t>(KYV_RECORD_HEADER);
    uint32_t kind = TypeCodeKind(r.w[3]);
    if (kind == 4 || kind == 10) {
      if (r.size < 8) return -KYV_ERR_INTERNAL;
      r.size -= 8;
      r.trailer = true;
      r.status = kyv_get_u32(r.data + r.size);
      r.recipient = kyv_get_u32(r.data + r.size + 4);
    }
    if (out != nullptr) {
      try {
        out->push_back(r);
      } catch (const std::bad_alloc&) {
        return -KYV_ERR_INTERNAL;
      }
    }
    at += 4 + static_cast<size_t>(size);
  }
  return 0;
}
