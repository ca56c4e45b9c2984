// Directory changes: the web application's History rows become
// administrative records (sent at once with C_ADMINMSG) and catalogue
// update messages (put on the outgoing record queue, one per target
// type). The builders below are free of the database and the server so
// that tests and fuzzers reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/db.h"

constexpr int32_t kAdRightsUser = 0xFF47;                // rights word of a web user
constexpr uint32_t kAdRightsBlocked = 0x80000000u;       // a deleted user
constexpr uint32_t kAdAliveRecord = 1261440000;          // 40 years
constexpr uint32_t kAdAliveCatalogue = 0x70000000u;      // catalogue messages
constexpr uint32_t kAdAreaTextType = 261;                // group 1, kind 5
constexpr size_t kAdMsgMax = 262108;                     // longest catalogue message
constexpr size_t kAdAdminBodyMax = 256 * 1024;           // one C_ADMINMSG body
constexpr size_t kAdAreaTextMax = 1023;
constexpr int kAdFirstRealUser = 1000;                   // ids below are not accounts
constexpr size_t kAdPasswordDigits = 32;                 // kyv_pwd: 16 bytes in hex

// Pairs of hexadecimal digits into bytes, stopping at the end of the text,
// at the first character that is not a digit, after `digits` digits or when
// `out_size` bytes are written. The bytes written.
size_t hex_to_bin(std::string_view text, size_t digits, uint8_t* out, size_t out_size);
// The 16 credential bytes of a kyv_pwd text; false unless the text is
// exactly 32 hexadecimal digits.
bool ad_password_bytes(std::string_view kyv_pwd, uint8_t out[16]);

// R_USERINFOMSGR records of the rights entries (users of id 1000 and above,
// one record per user, one pair per type; a type met again takes the new
// entry only with a higher right and a restriction no higher) appended to
// *out. 0, or -60 when *out would pass `limit` bytes.
int make_infomsgr_records(const kyv_permission* rights, int count, std::string* out, size_t limit);

// The area text: " name[level]" per area, at most 1023 characters.
std::string ad_area_text(const area_right* areas, int count);

// The catalogue update message for one target type: the plain form (title
// word and records) or, for the group-typed area, the 20-byte head and the
// records.
std::string ad_catalogue_message(const std::string& records, bool group_form, int32_t group_id);

// Sends one History row to the server; 0 (the row is done once what it
// queued is confirmed) or a negative code (the row is failed).
int ad_dispatch(const ad_record& rec);

// The register job's step: finishes the row whose records the server has
// confirmed, or takes, dispatches and marks the next row. 0 when a row was
// dispatched, -205 when there was none (or the previous row's records still
// wait for their confirmation), -21.
int ad_register_step();
// True while a dispatched row waits for the confirmation of its records.
bool ad_row_in_flight();
// True for the codes of a lost or broken session (the row is not at fault).
bool ad_session_failure(int code);
