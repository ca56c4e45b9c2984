#pragma once
// Administrative records: the body of C_ADMINMSG, through which the dispatch
// daemon sets accounts, rights, peer servers, type groups and allowed client
// versions on the message server. The builders here are shared by the
// dispatch daemon, the server's tests and the kyvadmin tool.
//
// A record is a u32 length word (the bytes that follow it: 8 + data length),
// the u32 record type, the u32 id (user, server, type group or version, by
// type) and the data. A body is records back to back, no count in front.
// All words are little-endian. Every function may run on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Record types.
constexpr uint32_t R_USERPASSWD = 1;    // id user; data: MD5 of the 16-byte credential
constexpr uint32_t R_USERRIGHT = 2;     // id user; data: i32 rights word (negative blocks)
constexpr uint32_t R_SERVERINFO = 3;    // id server; data: host text, then u32 port in the last 4 bytes
constexpr uint32_t R_SETAUTOCONF = 4;   // no longer used: accepted and logged
constexpr uint32_t R_USERINFOMSGR = 5;  // id user; data: (u32 info type, i32 right) pairs
constexpr uint32_t R_TYPEGROUP = 6;     // id type group; data: u32 member types
constexpr uint32_t R_REPLICATE = 7;     // no longer used
constexpr uint32_t R_REPLCONF = 8;      // no longer used
constexpr uint32_t R_USERVERSION = 9;   // id client version (negative: withdrawn); no data
constexpr uint32_t R_AUTOCONF = 10;     // no longer used

constexpr size_t KYV_ADMIN_HEADER = 12;         // length word, type, id
constexpr size_t KYV_ADMIN_BODY_MIN = 12;       // a shorter C_ADMINMSG body carries no record
constexpr size_t KYV_ADMIN_PASSWD_LEN = 16;     // data of R_USERPASSWD
constexpr size_t KYV_ADMIN_RIGHT_LEN = 4;       // data of R_USERRIGHT
constexpr size_t KYV_ADMIN_SERVERINFO_MIN = 6;  // data of R_SERVERINFO: host part of 2 or more, port
constexpr size_t KYV_ADMIN_HOST_MAX = 255;      // longest host text a server keeps

// One pair of an R_USERINFOMSGR record: the right on one information type.
struct kyv_admin_pair {
  uint32_t type = 0;  // information-message group
  int32_t right = 0;  // low 16 bits: 0x2000 read, 0x1FFF post; 0 removes the right
};

// One record: length word 8 + len, type, id, then `len` bytes of data.
std::string kyv_admin_record(uint32_t type, uint32_t id, const void* data, size_t len);

// R_USERPASSWD: the data is MD5 of the user's 16-byte credential (the plain
// server password the client logs in with); the server stores MD5(uid ||
// that digest), the login digest.
std::string kyv_admin_userpasswd(uint32_t uid, const uint8_t credential16[16]);
// R_USERRIGHT with the rights word; a negative word blocks the user.
std::string kyv_admin_userright(uint32_t uid, int32_t rights);
// R_SERVERINFO: the host text, a zero byte (two when the host is empty, so
// the data keeps its minimum of 6 bytes) and the port.
std::string kyv_admin_serverinfo(uint32_t serverid, std::string_view host, uint32_t port);
// R_USERINFOMSGR with the pairs in order.
std::string kyv_admin_inforight(uint32_t uid, const std::vector<kyv_admin_pair>& pairs);
// R_TYPEGROUP: the group's member types (an empty list empties the group).
std::string kyv_admin_typegroup(uint32_t group, const std::vector<uint32_t>& types);
// R_USERVERSION: a positive version is allowed, a negative one withdrawn.
std::string kyv_admin_userversion(int32_t version);

// Where the data of R_USERPASSWD records lies in bytes about to be shown (a
// log's dump): wherever a length word of 24 is followed by the type
// R_USERPASSWD, at any offset, so records are found inside any frame,
// batch or stored message that carries them. Only records that start
// before `scan` (the bytes that will be shown) are looked for. Each span is
// (offset of the data, its length), cut at the end of the bytes.
std::vector<std::pair<size_t, size_t>> kyv_admin_secret_spans(const void* bytes, size_t len, size_t scan);
