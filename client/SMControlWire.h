#pragma once
// The byte-level forms of the service messages the dispatcher takes apart:
// groups of per-user texts (presence and public notes sent for many users
// at once) and the four-byte header of header-typed messages. Pure
// functions over the received bytes: no model, no session. Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One record of a group: the user's id and the text as received (not yet
// converted with DecodeWireText).
struct TGroupRecord {
    uint32_t Id = 0;
    std::string_view Text;
};

// Reads the records of a group text from its start: each a 32-bit
// little-endian user id, a 32-bit little-endian length n and n bytes.
// Records are read only within the bytes left: a record whose header or
// text runs past the end ends the walk; the records before it stay in
// Records. Answers true when the text ended exactly after a record (an
// empty text included), false when the walk was ended by a record that
// could not be read. The views point into Text.
bool ParseGroupRecords(std::string_view Text, std::vector<TGroupRecord>& Records);

// Handling of a header-typed message, by the fourth byte of its text.
enum class THeaderKind {
    TooShort,      // fewer than four bytes: no header
    CatalogRecord, // 40: a catalogue record
    TypingEnded,   // 84
    TypingStarted, // 105
    Unknown,       // any other header
};
inline constexpr uint8_t kHeaderCatalogRecord = 40;
inline constexpr uint8_t kHeaderTypingEnded = 84;
inline constexpr uint8_t kHeaderTypingStarted = 105;

// The header's number: the first four bytes read as a little-endian 32-bit
// number (0 for a text shorter than four bytes).
uint32_t HeaderWord(std::string_view Text);
THeaderKind ClassifyHeader(std::string_view Text);

// The texts of the typing notices this client sends; their fourth bytes
// are the two typing headers above.
inline constexpr std::string_view kTypingBeginText = "BeginTyping";
inline constexpr std::string_view kTypingEndText = "EndTyping";

// The presence text the automatic away sends for a detector state (0
// present, 1 away, 2 not available) while the user's chosen status is
// Expected; empty when nothing is to be sent (statuses other than online
// and do not disturb, or an unknown state). Do-not-disturb texts carry the
// time of the user's choice (UTC Unix seconds) as "d=<time>;".
std::string AutoAwayStatusText(int Expected, int State, uint32_t StatusTime);
