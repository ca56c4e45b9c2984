#pragma once
// The records that carry the user's own element comments and call history
// between his installations: a comment record (marker, element, catalogue,
// comment server id and number, system id, counted text) and a call-history
// record (marker, counted text of "add", "del" and "clearall" lines). Both
// start with the marker bytes 01 01 00 7B, little-endian words.
//
// Pure functions: no database, no session; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Type codes (group << 8 | kind) of the two records.
constexpr uint32_t kCommentsTypeCode = (62u << 8) | 4u;     // 15876
constexpr uint32_t kCallHistoryTypeCode = (63u << 8) | 4u;  // 16132
// The last marker byte (the top byte of the first word) of both records.
constexpr uint8_t kSyncRecordKind = 123;

struct TCommentRecord {
    uint32_t ElId = 0;
    uint32_t CatId = 0;
    uint32_t SerId = 0;   // identity of the comment; 0, 0 for the own note
    uint32_t NumId = 0;
    uint32_t SysId = 0;   // carried unchanged
    std::string Text;     // windows-1251
};

// The content of a comment record.
std::string BuildCommentRecord(const TCommentRecord& Record);
// Reads a comment record: false for content that is not one (a first word
// whose low byte is 2 or more or whose top byte is not 123, a short header,
// a text length past the bytes left). The text passes the decoding of
// received texts.
bool ReadCommentRecord(std::string_view Content, TCommentRecord& Record);

// The top byte of the content's first word (0 for content shorter than 4).
uint8_t RecordQtType(std::string_view Content);

// The content of a call-history record carrying Text.
std::string BuildCallHistoryRecord(std::string_view Text);
// Reads a call-history record's text (checked and decoded as a comment's);
// false for content that is not one.
bool ReadCallHistoryRecord(std::string_view Content, std::string& Text);

// One row of the call history as the records carry it.
struct TCallHistoryRow {
    int Id = 0;          // SC_ID
    int ElId = 0;
    int CatId = 0;
    int Out = 0;         // SC_OUT1
    int Status = 0;
    int Date = 0;
    int Duration = 0;
    std::string Number;  // SC_NUMBER
};

// One line of a call-history text.
struct TCallHistoryOp {
    enum TKind { okAdd, okDel, okClearAll };
    TKind Kind = okAdd;
    int Id = 0;           // del and clearall; for add the row's id
    TCallHistoryRow Row;  // add only
};

// Formats the lines of a call-history text (each ended by CR LF).
std::string CallHistoryAddLine(const TCallHistoryRow& Row);
std::string CallHistoryDelLine(int Id);
std::string CallHistoryClearAllLine(int Id);

// Reads the lines of a call-history text in order. Elements of other names,
// "del" and "clearall" without a numeric id and "add" whose data has fewer
// than eight fields or a non-numeric one of the first seven are skipped.
std::vector<TCallHistoryOp> ParseCallHistoryText(std::string_view Text);

// SC_NUMBER7 of a number: the last seven characters of the part before any
// "#".
std::string CallNumberTail7(std::string_view Number);
