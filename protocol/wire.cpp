/*
 * Turns protocol values into bytes and back, and decides which body form and compression a frame
 * uses. Records, confirmations and counted frames are built on the same little-endian word
 * helpers. A counted frame is a command byte, a length word and the payload; the top bit of the
 * length word marks a deflated payload. Parsing and inflating change the caller's output only on
 * success and report failure as a negative error code.
 */
#include "protocol/wire.h"

#include <zlib.h>

#include <cassert>
#include <iterator>
#include <utility>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/results.h"

// ---- Words --------------------------------------------------------------

void kyv_put_u32(std::string& out, uint32_t v) {
  // Shifting the bytes out one by one gives the same order on any host: 0x01020304 becomes 04 03
  // 02 01.
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(b, 4);
}

uint32_t kyv_get_u32(const void* p) {
  // Reading single unsigned bytes allows any alignment and keeps values from 0x80 up from being
  // sign-extended. The caller must make sure that four bytes are readable.
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// ---- Type codes ---------------------------------------------------------

uint32_t MakeTypeCode(uint32_t group, uint32_t kind) { return (group << 8) | kind; }
// Splitting works only if the kind fitted in 8 bits, since MakeTypeCode does not mask it and
// larger bits would land in the group.
uint32_t TypeCodeKind(uint32_t type_code) { return type_code & 0xFF; }
uint32_t TypeCodeGroup(uint32_t type_code) { return type_code >> 8; }

// ---- Records ------------------------------------------------------------

void kyv_record_append(std::string& out, const kyv_record& rec) {
  // A larger record would be refused by kyv_records_parse. The check is gone in builds with
  // NDEBUG, so callers must keep to the limit themselves.
  assert(rec.data.size() <= KYV_MAX_RECORD - KYV_RECORD_HEADER);
  kyv_put_u32(out, static_cast<uint32_t>(KYV_RECORD_HEADER + rec.data.size()));
  for (uint32_t w : rec.w) kyv_put_u32(out, w);
  out += rec.data;
}

// Works in two passes: the first checks and counts, the second copies. The second repeats no
// bounds checks, so any change to the layout must be made in both.
int kyv_records_parse(const void* p, size_t n, std::vector<kyv_record>& out) {
  const auto* b = static_cast<const unsigned char*>(p);
  std::vector<kyv_record> found;
  size_t off = 0;
  // Check the whole list first, so that a bad size word leaves out as it was
  // and nothing is allocated for a list that will be refused.
  size_t count = 0;
  while (off < n) {
    if (n - off < 4) return -KYV_ERR_FORMAT;
    const uint32_t size = kyv_get_u32(b + off);
    // The check above ensures that n - off - 4 cannot wrap, and comparing with what is left avoids
    // a sum that could overflow. With 29 bytes left after the size word, a size of 30 is refused.
    if (size < KYV_RECORD_HEADER || size > KYV_MAX_RECORD || size > n - off - 4)
      return -KYV_ERR_FORMAT;
    off += 4 + size;
    ++count;
  }
  found.reserve(count);
  for (off = 0; off < n;) {
    const uint32_t size = kyv_get_u32(b + off);
    kyv_record rec;
    // Word k lies 4 * k bytes after the size word.
    for (int k = 0; k < 6; ++k) rec.w[k] = kyv_get_u32(b + off + 4 + 4 * k);
    // The first pass ensured that size is at least the header, so the subtraction cannot wrap; a
    // size of 24 gives empty data.
    rec.data.assign(reinterpret_cast<const char*>(b + off + 4 + KYV_RECORD_HEADER),
                    size - KYV_RECORD_HEADER);
    found.push_back(std::move(rec));
    off += 4 + size;
  }
  // Appends after whatever out already holds, and moves the records so that their data is not
  // copied again.
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
  return 0;
}

std::string kyv_confirm_encode(const kyv_confirm& c) {
  std::string out;
  out.reserve(KYV_CONFIRM_SIZE);
  for (uint32_t w : c.w) kyv_put_u32(out, w);
  return out;
}

// There is no length parameter: the caller must supply 24 readable bytes.
kyv_confirm kyv_confirm_decode(const void* p24) {
  const auto* b = static_cast<const unsigned char*>(p24);
  kyv_confirm c;
  for (int k = 0; k < 6; ++k) c.w[k] = kyv_get_u32(b + 4 * k);
  return c;
}

// ---- Body forms ---------------------------------------------------------

namespace {

// Only the fixed form carries a size; the others set it to 0.
constexpr kyv_body_form kNone{KYV_BODY_NONE, 0};
constexpr kyv_body_form kCounted{KYV_BODY_COUNTED, 0};
constexpr kyv_body_form kUnknown{KYV_BODY_UNKNOWN, 0};

constexpr kyv_body_form fixed(uint32_t size) { return {KYV_BODY_FIXED, size}; }

// What the message server sends: greeting and login frames, answers,
// answer blocks (a counted body under the request's own code), pushed
// messages, and replication frames to a peer.
kyv_body_form server_form(int cmd) {
  // The form depends on the direction, so this table and client_form are kept apart: C_ERROR has
  // 12 bytes here and 4 from a client, and C_GETINFOT is counted here but a fixed 8 bytes there.
  switch (cmd) {
    case C_OK:
    case C_CHECK:
    case C_INVALIDSK:
      return kNone;
    case C_ERROR:
      return fixed(12);
    case C_END:
    case C_HSK:
      return fixed(4);
    case C_NEWSK:
    case C_HELLO:
      return fixed(KYV_HELLO_BODY);
    case C_PUBLICKEY:
      return {KYV_BODY_PUBLICKEY, 0};
    case C_CIPM:
      return fixed(KYV_CONFIRM_SIZE);
    case C_GETINFOT:
    case C_GETINFON:
    case C_GETPM:
    case C_GETHISTORY:
    case C_GETHISTORYN:
    case C_GETPM4:
    case C_HTTP:
    case C_RIPM:
    case C_QUEUE:
    case C_SYNCREQUEST:
    case C_SYNCREQUEST2:
    case C_SYNCINIT:
    case C_SYNC:
      return kCounted;
    default:
      return kUnknown;
  }
}

// What clients send: the desktop client, the dispatch daemon, and a peer
// server on the replication connection it opened.
kyv_body_form client_form(int cmd) {
  switch (cmd) {
    case C_OK:
    case C_CHECK:
      return kNone;
    case C_ERROR:
    case C_CHUID:
      return fixed(4);
    case C_END:
    case C_GETINFOT:
    case C_GETHISTORY:
      return fixed(8);
    case C_FETCHPM:
    case C_SUBSCRIBEPM:
    case C_UNSUBSCRIBEPM:
      return fixed(16);
    case C_CIPM:
      return fixed(KYV_CONFIRM_SIZE);
    case C_GETINFON:
    case C_GETHISTORYN:
      return {KYV_BODY_INFON, 0};
    case C_POSTINFO:
    case C_HTTP:
    case C_GETPM:
    case C_SIPM:
    case C_DELHISTORY:
    case C_GETCATALOGUE:
    case C_GETCATALOGUE2:
    case C_ADMINMSG:
    case C_FETCHPM4:
    case C_SUBSCRIBEPM2:
    case C_SUBSCRIBEPM3:
    case C_SUBSCRIBEPM4:
    case C_GETPM4:
    case C_SYNCREQUEST:
    case C_SYNCREQUEST2:
    case C_SYNCINIT:
    case C_SYNC:
      return kCounted;
    // An unlisted code is reported as unknown, so a new command needs an entry here before its
    // body has a form.
    default:
      return kUnknown;
  }
}

}  // namespace

kyv_body_form kyv_body_form_of(int cmd, kyv_sender from) {
  // Any sender value other than KYV_FROM_SERVER gets the client table.
  return from == KYV_FROM_SERVER ? server_form(cmd) : client_form(cmd);
}

// ---- Compression --------------------------------------------------------

bool kyv_client_compresses(int cmd, size_t payload_len) {
  // The 4 added bytes are the length word, which counts towards the threshold.
  return cmd == C_SIPM && payload_len + 4 > KYV_CLIENT_COMPRESS_OVER;
}

bool kyv_server_compresses(size_t payload_len) {
  // The integer part of 1.2 x len + 32, in integers.
  const size_t bound = payload_len * 12 / 10 + 32;
  return bound > 12288;
}

int kyv_deflate(const void* p, size_t n, std::string& out) {
  // compressBound gives the worst-case size, so compress2 has room for any input; it then sets len
  // to the size really used, and the buffer is cut to that.
  uLongf len = compressBound(static_cast<uLong>(n));
  std::string buf(len, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(buf.data()), &len,
                           static_cast<const Bytef*>(p), static_cast<uLong>(n),
                           Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return -KYV_ERR_INTERNAL;
  buf.resize(len);
  out.swap(buf);
  return 0;
}

int kyv_inflate(const void* p, size_t n, size_t cap, std::string& out) {
  // Empty input cannot be a zlib stream, and a zero size would never grow by multiplying.
  if (n == 0 || cap == 0) return -KYV_ERR_CORRUPT;
  // 8 times the input, then 8 times the last size while zlib wants more
  // room. The previous buffer is released before the next is taken, so at
  // most one buffer of at most cap bytes exists at a time.
  size_t size = n > cap / 8 ? cap : n * 8;
  for (;;) {
    std::string buf(size, '\0');
    // On input len is the room in buf, on success the inflated length, so it is set anew for each
    // try. Each try inflates from the start of the input.
    uLongf len = size;
    const int rc = uncompress(reinterpret_cast<Bytef*>(buf.data()), &len,
                              static_cast<const Bytef*>(p), static_cast<uLong>(n));
    if (rc == Z_OK) {
      buf.resize(len);
      out.swap(buf);
      return 0;
    }
    if (rc == Z_MEM_ERROR) return -KYV_ERR_INTERNAL;
    // Only a lack of room is worth another try. Once size has reached cap, it means the data
    // exceeds the cap, which callers see as the same error as a damaged stream; data of exactly
    // cap bytes still fits.
    if (rc != Z_BUF_ERROR || size >= cap) return -KYV_ERR_CORRUPT;
    size = size > cap / 8 ? cap : size * 8;
  }
}

std::string kyv_counted_frame(uint8_t cmd, std::string_view payload, bool compress) {
  // The length must stay below the top bit, which is the compression flag.
  assert(payload.size() < KYV_COMPRESSED);
  std::string frame;
  if (compress) {
    std::string packed;
    // If deflating fails, the payload goes out plain with the flag clear, so the frame is still
    // readable. The packed form is used even when it is not smaller.
    if (kyv_deflate(payload.data(), payload.size(), packed) == 0 && !packed.empty()) {
      frame.reserve(5 + packed.size());
      frame += static_cast<char>(cmd);
      kyv_put_u32(frame, static_cast<uint32_t>(packed.size()) | KYV_COMPRESSED);
      frame += packed;
      return frame;
    }
  }
  frame.reserve(5 + payload.size());
  frame += static_cast<char>(cmd);
  kyv_put_u32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

// ---- Text ---------------------------------------------------------------

std::string kyv_text_from_wire(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // substr shortens itself to the text available, so input under three bytes simply compares
  // unequal and is returned unchanged.
  if (text.substr(0, kBom.size()) != kBom) return std::string(text);
  return utf8_to_cp1251(text.substr(kBom.size()));
}
