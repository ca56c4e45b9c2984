// The reply buffer of a multi-part answer.
#include <new>

#include "protocol/wire.h"
#include "server/client_data.h"
#include "server/log.h"

void msgbuf_init(msgbuf* b) {
  b->chunks.clear();
  b->send_index = 0;
  b->records = 0;
  b->in_use = true;
}

bool msgbuf_count(const msgbuf* b) { return b->in_use; }

int msgbuf_add(msgbuf* b, const uint32_t w[6], const void* data, uint32_t len, int status, uint32_t extra) {
  uint64_t size = static_cast<uint64_t>(len) + (status >= 0 ? KYV_RECORD_HEADER : 0) + (status > 0 ? 8 : 0);
  if (size > KYV_MAX_RECORD) {
    log_msg(nullptr, "ERROR: msgsize(%d) > maxbufsize (%d), servno %d, msgno %d", static_cast<int>(size),
            static_cast<int>(KYV_MAX_RECORD), w ? static_cast<int>(w[0]) : 0, w ? static_cast<int>(w[1]) : 0);
    return -62;
  }
  try {
    const size_t total = 4 + static_cast<size_t>(size);
    // A record that does not fit into the current chunk opens a new one; a
    // record larger than a chunk gets a chunk of its own size.
    if (b->chunks.empty() || b->chunks.back().size() + total > KYV_CHUNK_MAX) {
      b->chunks.emplace_back();
      b->chunks.back().reserve(total > KYV_CHUNK_MAX ? total : KYV_CHUNK_MAX);
    }
    std::string& chunk = b->chunks.back();
    kyv_put_u32(chunk, static_cast<uint32_t>(size));
    if (status >= 0)
      for (int i = 0; i < 6; ++i) kyv_put_u32(chunk, w[i]);
    if (len > 0) chunk.append(static_cast<const char*>(data), len);
    if (status > 0) {
      kyv_put_u32(chunk, static_cast<uint32_t>(status));
      kyv_put_u32(chunk, extra);
    }
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "ERROR: in calloc()");
    return -60;
  }
  ++b->records;
  return 0;
}

void msgbuf_free(msgbuf* b) {
  b->chunks.clear();
  b->chunks.shrink_to_fit();
  b->send_index = 0;
  b->records = 0;
  b->in_use = false;
}
