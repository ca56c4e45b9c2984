/*
 * Builds the records that make up an administrative message body and finds the password data
 * inside such bytes. Each kyv_admin_* builder that sets one kind of thing packs its data, if it
 * has any, and hands it to kyv_admin_record, which alone writes the header. The results are plain
 * byte strings that can be appended to one another to form a body. The span finder goes the other
 * way, reading raw bytes and recognizing password records by their first two words. Nothing here
 * keeps state between calls.
 */
#include "protocol/admin_records.h"

#include <algorithm>

#include "protocol/crypto.h"
#include "protocol/wire.h"

std::string kyv_admin_record(uint32_t type, uint32_t id, const void* data, size_t len) {
  std::string out;
  out.reserve(KYV_ADMIN_HEADER + len);
  // The length word does not count itself: 16 bytes of data give 24 here and a record of 28 bytes.
  kyv_put_u32(out, static_cast<uint32_t>(8 + len));
  kyv_put_u32(out, type);
  kyv_put_u32(out, id);
  // kyv_admin_userversion passes a null pointer with length 0, so append is reached only when
  // there is data.
  if (len > 0) out.append(static_cast<const char*>(data), len);
  return out;
}

std::string kyv_admin_userpasswd(uint32_t uid, const uint8_t credential16[16]) {
  uint8_t md5[16];
  kyv_md5(credential16, 16, md5);
  return kyv_admin_record(R_USERPASSWD, uid, md5, sizeof md5);
}

std::string kyv_admin_userright(uint32_t uid, int32_t rights) {
  std::string data;
  kyv_put_u32(data, static_cast<uint32_t>(rights));
  return kyv_admin_record(R_USERRIGHT, uid, data.data(), data.size());
}

std::string kyv_admin_serverinfo(uint32_t serverid, std::string_view host, uint32_t port) {
  std::string data(host);
  data += '\0';
  // Only an empty host is still one byte long here; "a" already has 2 with its zero.
  if (data.size() < 2) data += '\0';
  kyv_put_u32(data, port);
  return kyv_admin_record(R_SERVERINFO, serverid, data.data(), data.size());
}

std::string kyv_admin_inforight(uint32_t uid, const std::vector<kyv_admin_pair>& pairs) {
  std::string data;
  data.reserve(pairs.size() * 8);
  for (const kyv_admin_pair& p : pairs) {
    kyv_put_u32(data, p.type);
    kyv_put_u32(data, static_cast<uint32_t>(p.right));
  }
  return kyv_admin_record(R_USERINFOMSGR, uid, data.data(), data.size());
}

std::string kyv_admin_typegroup(uint32_t group, const std::vector<uint32_t>& types) {
  std::string data;
  data.reserve(types.size() * 4);
  for (uint32_t t : types) kyv_put_u32(data, t);
  return kyv_admin_record(R_TYPEGROUP, group, data.data(), data.size());
}

std::string kyv_admin_userversion(int32_t version) {
  // The sign travels in the id as two's complement: -5 becomes 0xFFFFFFFB.
  return kyv_admin_record(R_USERVERSION, static_cast<uint32_t>(version), nullptr, 0);
}

std::vector<std::pair<size_t, size_t>> kyv_admin_secret_spans(const void* bytes, size_t len, size_t scan) {
  std::vector<std::pair<size_t, size_t>> spans;
  const auto* p = static_cast<const uint8_t*>(bytes);
  constexpr uint32_t kLength = 8 + KYV_ADMIN_PASSWD_LEN;
  // Steps one byte at a time, even after a match, since records need not be aligned. Both words
  // must lie fully inside the bytes before they are read.
  for (size_t i = 0; i < scan && i + 8 <= len; ++i) {
    if (kyv_get_u32(p + i) != kLength || kyv_get_u32(p + i + 4) != R_USERPASSWD) continue;
    const size_t data = i + KYV_ADMIN_HEADER;
    // The bytes end within or right after this header; a later match would have its data further
    // on still, so the search can stop.
    if (data >= len) break;
    // A record at offset 0 of 20 bytes has its data at 12, and 8 of the 16 bytes remain, giving
    // the span (12, 8).
    spans.emplace_back(data, std::min(KYV_ADMIN_PASSWD_LEN, len - data));
  }
  return spans;
}
