#pragma once
// Decoding of the update records in the catalogue messages the server
// sends: the record framing, the three record kinds' fields and the bounds
// checks. Pure byte parsing with no database, model or text conversion, so
// the same code runs in the store and in the fuzzer.
//
// A catalogue message body is a 4-byte title word (20 bytes of header for a
// message of type 1006) followed by update records. Each record is a 4-byte
// header (operation, table, 16-bit body length, little-endian) and a body:
//   catalogue: int32 id; unless DEL: 4 bytes skipped, int32 name length,
//              int32 content length, name bytes, content bytes;
//   element:   int32 element id, int32 catalogue id; unless DEL: int32 name
//              length, int32 content length, name bytes, content bytes;
//   link:      five int32: element 1, catalogue 1 (the parent), element 2,
//              catalogue 2 (the child), tag (1 = main parent).
//
// Texts are returned as the raw bytes of the message; the store turns
// UTF-8 texts (with a byte-order mark) into windows-1251. Every function is
// free of shared state: any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Record operations and tables.
constexpr int kStoreOpNone = 0;
constexpr int kStoreOpAdd = 1;
constexpr int kStoreOpMod = 2;
constexpr int kStoreOpDel = 3;
constexpr int kStoreTableNone = 0;
constexpr int kStoreTableCatalog = 1;
constexpr int kStoreTableElement = 2;
constexpr int kStoreTableLink = 3;

// Where the records of a catalogue message begin: after the 20-byte header
// of the full-catalogue message type, after the title word otherwise.
constexpr int kStoreFullCatalogMsgType = 1006;
constexpr int kStoreFullCatalogRecordsStart = 20;
constexpr int kStoreRecordsStart = 4;

// The offset of the first record in a message of type msgType.
int64_t StoreRecordsStart(int msgType);

// What NextStoreRecord found at the offset.
enum class TStoreFrame {
    Record,         // a whole record; the offset moved past it
    End,            // no bytes left
    HeaderPastEnd,  // fewer than 4 bytes left for the header
    UnknownTable,   // the header names no known table
    BodyPastEnd,    // the body the header announces runs past the message
};

// One record's place in its message.
struct TStoreRecordFrame {
    int64_t Offset = 0;     // where the record's header starts
    int Operation = kStoreOpNone;
    int Table = kStoreTableNone;
    int BodyLength = 0;     // from the header, 0..65535
    std::string_view Body;  // inside the message; empty unless Record
};

// Frames the record at `offset` of `msg`. On Record fills `frame` and moves
// `offset` past the record; on the failures fills what the header gave
// (Offset always; Operation, Table and BodyLength once the header fits) and
// leaves `offset` where it was. A record that does not fit ends the message.
TStoreFrame NextStoreRecord(std::string_view msg, int64_t& offset, TStoreRecordFrame& frame);

// Reads an int32 (little-endian) at `pos` of `body` and moves `pos` past
// it. Throws std::runtime_error "Длина строки превышает максимальное
// значение" (windows-1251) when fewer than 4 bytes remain.
int32_t ReadStoreInt32(std::string_view body, int64_t& pos);
// Answers `length` bytes of `body` at `pos` and moves `pos` past them.
// Throws the same error when the length is negative, above `limit` or runs
// past the body's end.
std::string_view ReadStoreText(std::string_view body, int64_t& pos, int64_t length, int64_t limit);

// The fields of one record; which ones are set depends on the table.
struct TStoreRecordFields {
    int CatalogID = 0;        // catalogue and element records
    int ElementID = 0;        // element records
    int ElementID1 = 0;       // link records: the parent
    int CatalogID1 = 0;
    int ElementID2 = 0;       // link records: the child
    int CatalogID2 = 0;
    int Tag = 0;              // link records: 1 = main parent
    std::string_view Name;    // catalogue and element records, unless DEL; raw bytes of `body`
    std::string_view Content; // likewise
};

// Decodes the body of a record of `table` (catalogue, element or link).
// Texts longer than `textLimit` are refused. Throws std::runtime_error (the
// error of ReadStoreInt32) when a field or text does not fit in the body;
// another table decodes nothing.
void DecodeStoreRecord(int table, int operation, std::string_view body, int64_t textLimit, TStoreRecordFields& out);

// One record of a whole message, decoded or not.
struct TStoreDecodedRecord {
    TStoreRecordFrame Frame;
    bool Decoded = false;  // false: a field did not fit; the record is dropped, the next one is read
    TStoreRecordFields Fields;
};

// Frames and decodes every record of a message of type msgType, as the
// store does; *end (when given) gets what ended the message (End or one of
// the failures).
std::vector<TStoreDecodedRecord> DecodeStoreMessage(int msgType, std::string_view msg, TStoreFrame* end = nullptr);

// ---- Writing -------------------------------------------------------------
//
// The same layout written by the side that sends catalogue changes (the
// dispatch daemon): the readers above take back what these write.

// The title word of catalogue messages: class 40, format mark 0x0101.
constexpr uint32_t kStoreTitleWord = 0x28000101u;
// The title word of the 20-byte head (the value 100 in bits 16-23).
constexpr uint32_t kStoreGroupTitleWord = 0x28640101u;
// The largest body a record header can announce.
constexpr size_t kStoreRecordBodyMax = 0xFFFF;

// The 4-byte title word.
std::string EncodeStoreTitle();
// The 20-byte head: title word 0x28640101, the group id, 8 zero bytes, 3
// zero bytes and a byte that is 1 when the group id is not 0.
std::string EncodeStoreGroupHead(int32_t groupId);
// One record of each table; operation 1 or 2 carries the texts, operation
// 3 only the ids (and zero words: catalogue 20, element 20, link 20 bytes
// of body). A link of operation 1 or 2 also carries its message type and an
// empty text (28 bytes). Empty when the body would not fit its 16-bit
// length.
std::string EncodeStoreCatalogRecord(int operation, int32_t id, int32_t msgType, std::string_view name,
                                     std::string_view description);
std::string EncodeStoreElementRecord(int operation, int32_t id, int32_t catalogId, std::string_view name,
                                     std::string_view content);
std::string EncodeStoreLinkRecord(int operation, int32_t elementId1, int32_t catalogId1, int32_t elementId2,
                                  int32_t catalogId2, int32_t tag, int32_t msgType);
