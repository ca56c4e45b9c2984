#pragma once
// The records of a network service's requests and of the answers to them
// (typed messages of kind 9 in the service's group), the request content's
// items, and the cut of a skin document into its view template and edit
// section. Pure functions over bytes: any thread.
//
// Record layout (little-endian; a string is a u32 byte count and
// windows-1251 bytes): header (byte 3 the kind; bytes 0-2 ignored on
// receipt), 16-byte user id, 16-byte request id; kinds 21 and 24 go on
// with a u32 status and a string (content of a new request, answer of a
// status record); kind 125 ends after the request id.

#include <cstdint>
#include <string>
#include <string_view>

#include "SDK/UnitPath.h"

class TTagAttribs;

inline constexpr uint8_t kUcbNewRequest = 21;
inline constexpr uint8_t kUcbStatus = 24;
inline constexpr uint8_t kUcbWithdrawn = 125;

// The service group whose kind-9 messages are requests.
inline constexpr uint32_t kUcbServiceGroup = 50;
inline constexpr uint32_t kUcbKind = 9;

struct TUcbRecord {
    uint8_t Kind = 0;
    TGuidBytes Uid{};      // user id of the request
    TGuidBytes Sid{};      // request id
    int32_t Status = 0;    // kinds 21 and 24
    std::string Text;      // kind 21 content, kind 24 answer
};

// Reads a record; false when it is shorter than the fixed fields of its
// kind or its string runs past the end (such a record is ignored). A kind
// other than the three above reads only the header and the ids when they
// are there; its Kind is set either way (Kind stays 0 for fewer than four
// bytes).
bool ReadUcbRecord(std::string_view bytes, TUcbRecord& out);

// The answer record this client sends: header 0, 0, 0, 24, the ids, the
// status and the answer.
std::string WriteUcbAnswerRecord(const TGuidBytes& uid, const TGuidBytes& sid, int32_t status,
                                 std::string_view answer);
// Any record in the same layout (tests and services use it).
std::string WriteUcbRecord(const TUcbRecord& record);

// The user id of a record counts as empty when its first four bytes and
// its last byte are 0.
bool UcbUidLooksEmpty(const TGuidBytes& uid);

// The content's items (<key>value</key>) into values (values unescaped).
void ReadUcbContent(std::string_view content, TTagAttribs& values);

// A number item ("eventdatestart"...): 0 when missing or not a number.
int64_t UcbContentTime(const TTagAttribs& values, std::string_view key);

// Cuts a skin document at "<edit ": view is the text before it, edit the
// text after the tag's ">" up to "</edit>" (empty when either is missing).
// The skin's "KYV_DE_DOCUMENT_TYPE" item is left out of the view. False
// when the view part is empty.
bool SplitUcbSkin(std::string_view document, std::string& view, std::string& edit);
