#pragma once
// The records of forum messages: notices (ordinary and important), deletes
// and the read marks the user's installations exchange, little-endian,
// strings as a 32-bit byte count and windows-1251 bytes. Readers stay within
// the record and refuse one shorter than its kind's fields. Also the texts
// around notices: the subject/body normalisation and the "about.boardmsg:"
// command. Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "IPM/common/ReadMarkRecord.h"

inline constexpr uint8_t kForumNoticeKind = 23;
inline constexpr uint8_t kForumImportantKind = 26;
inline constexpr uint8_t kForumDeleteKind = 24;
// Reference kinds of a notice.
inline constexpr uint8_t kForumRefProlong = 2;
inline constexpr uint8_t kForumRefEdit = 3;

// Read marks of forum notices: group 50, kind 4, addressed to the user's own
// id; header byte 2 is 0, entries without a time.
inline constexpr uint32_t kForumReadTypeCode = (50u << 8) | 4u;
inline constexpr TReadMarkLayout kForumReadLayout{0, false};
// The server-kept object of the user's forum subscriptions.
inline constexpr uint32_t kForumSubscriptionTypeCode = (31u << 8) | 3u;
// The type code of a forum's notices.
constexpr uint32_t ForumNoticeTypeCode(int msgType) { return (static_cast<uint32_t>(msgType) << 8) | 8u; }

struct TForumNotice {
  int ForumId = 0;
  uint32_t RootServerId = 0, RootNumber = 0;
  uint32_t ParentServerId = 0, ParentNumber = 0;
  std::string Subject, Body;
  bool Important = false;
  // 0 none, kForumRefProlong or kForumRefEdit, with the referenced notice.
  uint8_t RefKind = 0;
  uint32_t RefServerId = 0, RefNumber = 0;
};

// The notice record (kind 26 when important, else 23); the reference goes
// in only for kind 2 or 3 with both numbers non-zero. False (nothing
// written) for a forum id of 0 or below.
bool BuildNoticeRecord(const TForumNotice& notice, std::string& out);
// The delete record of a notice (16 bytes).
bool BuildDeleteRecord(uint32_t serverId, uint32_t number, std::string& out);

// The record's kind (byte 3 of its header); -1 when shorter than a header.
int ForumRecordKind(std::string_view record);
// A notice record (kind 23 or 26); false for another kind, or when its
// fixed fields, subject or body reach past the record. The reference is
// read only when 9 bytes remain after the body.
bool ReadNoticeRecord(std::string_view record, TForumNotice& notice);
// A delete record (kind 24); false for another kind or a shorter record.
bool ReadDeleteRecord(std::string_view record, uint32_t& serverId, uint32_t& number);

// A blank subject becomes empty; otherwise both are trimmed on the left and
// a copy of the subject that begins the body is cut off with one following
// CR LF and the blanks after it.
void StripSubjectFromBody(std::string& subject, std::string& body);

// Whether the command is an "about.boardmsg:" one (any letter case).
bool IsNoticeHistoryCommand(std::string_view command);
// The message number after "about.boardmsg:" as FormatMsgNumber writes it
// (an optional "№", capital letters of the server id, the decimal number);
// false for anything else: other characters, no number, a number of 0 or
// parts that overflow 32 bits.
bool ParseNoticeHistoryNumber(std::string_view command, uint32_t& serverId, uint32_t& number);
