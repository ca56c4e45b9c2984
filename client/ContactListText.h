#pragma once
// The text form of the user's contact list: the lines kept in the local
// file "profile.dat" and, with a shorter header, in the contact-list object
// on the server. This unit reads and writes single lines and the header; the
// model (ContactList.h) walks the lines and builds groups and users.
//
// The text is windows-1251, one record a line, CRLF between lines:
//   DATE=<n>;RCV=<n>;VER=<n>;      header of the local file
//   DATE=<n>;VER=<n>;              header of the server copy
//   [ID=<n>;<style>]<group name>   a group
//   <user id>=<local name>         a member of the group above
//
// Reading is total: any bytes give lines, a line that cannot be read is
// reported as such and the caller skips it. Pure functions (no model, no
// widgets); any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/color.h"

// Font style bits of a group's rows.
inline constexpr uint8_t kContactStyleBold = 1;
inline constexpr uint8_t kContactStyleItalic = 2;
inline constexpr uint8_t kContactStyleUnderline = 4;
inline constexpr uint8_t kContactStyleStrikeOut = 8;

// The format version this client writes.
inline constexpr uint32_t kContactListVersion = 2;

// How a group looks; the defaults are what a head without style items
// gives.
struct TContactGroupStyle {
    TColor FontColor = 0;                     // FCLR; 0 = the tree's colour
    uint8_t FontStyle = kContactStyleBold;    // FSTL bits
    TColor Background = clNone;               // BGCLR: the group's own row
    TColor MemberBackground = clNone;         // CBGCLR: its members' rows
    std::string KeptItems;                    // unknown items, ";"-joined, written back as read

    bool operator==(const TContactGroupStyle&) const = default;
};

// One group line as read.
struct TContactGroupLine {
    bool HasId = false;  // false: the head has no ID item or it is not a number
    int32_t Id = 0;
    std::string Name;
    TContactGroupStyle Style;
};

// One member line as read.
struct TContactMemberLine {
    int32_t UserId = 0;
    std::string LocalName;
};

enum class TContactLineKind { kEmpty, kGroup, kMember, kBad };

// The header items of a list text.
struct TContactListHeader {
    uint32_t Date = 0;
    uint32_t Rcv = 0;
    uint32_t Ver = 0;
};

// Splits a list text into lines at CRLF, LF or CR. A text starting with
// the UTF-8 byte-order mark is first converted to windows-1251. No text
// gives no lines; a trailing line break adds no empty line.
std::vector<std::string> SplitContactListText(std::string_view text);

// Joins lines with CRLF after each, as the file and the server copy hold
// them.
std::string JoinContactListLines(const std::vector<std::string>& lines);

// The value of header item `name`: the text after the first "<name>=" up
// to the next ";", read as a 32-bit number (written by the signed form,
// so "-1" reads as 0xFFFFFFFF); 0 when the item is missing or not a number.
uint32_t ContactHeaderItem(std::string_view header, std::string_view name);
TContactListHeader ParseContactListHeader(std::string_view header);
// "DATE=%d;VER=%d;" (server) or "DATE=%d;RCV=%d;VER=%d;" (local file),
// with version kContactListVersion.
std::string FormatContactListHeader(uint32_t date, uint32_t rcv, bool serverForm);

// What kind of line this is: empty, a group ("[" first), a readable member
// ("<id>=<name>" with a decimal id above 0), anything else bad.
TContactLineKind ClassifyContactLine(std::string_view line);

// Reads a group line (its first byte "["). The head before the first "]"
// is split at ";"; items are trimmed and split at their first "=". ID
// gives the id, FCLR/BGCLR/CBGCLR colours (a value that does not convert
// keeps the default), FSTL the style bits of every letter b, i, u, s in it;
// any other non-empty item is kept. False for a line that is not a group
// line.
bool ParseContactGroupLine(std::string_view line, TContactGroupLine& out);
// Reads "<id>=<name>"; false when the id is not a decimal number above 0.
bool ParseContactMemberLine(std::string_view line, TContactMemberLine& out);

// The style text: FCLR, BGCLR, CBGCLR and FSTL items where they differ
// from the default, then the kept items, ";"-terminated when not empty.
std::string FormatContactGroupStyle(const TContactGroupStyle& style);
// "[ID=%d;%s]%s".
std::string FormatContactGroupLine(int32_t id, const TContactGroupStyle& style, std::string_view name);
// "%d=%s".
std::string FormatContactMemberLine(int32_t userId, std::string_view localName);

// The style letters of FSTL in written order ("b", "u", "i", "s").
std::string ContactStyleLetters(uint8_t bits);
