#pragma once
// The records of personal messages and of their deletions as the server's
// history answers carry them, read within the bytes there are. Pure
// functions, any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The deletion record's marker: version 1, 1, 0, kind 24.
constexpr uint8_t kDeletionRecordKind = 24;

// The (server id, number) entries of a deletion record's content: false
// for a content shorter than 4 bytes or whose marker's top byte is not 24.
// An announced length beyond the content is cut to it and a trailing
// partial entry is not taken.
bool ReadDeletionRecord(std::string_view Content, std::vector<std::pair<uint32_t, uint32_t>>& Entries);
// The content of a deletion record for the entries: marker 01 01 00 18,
// the byte length of the entries, then the entries.
std::string BuildDeletionRecord(const std::vector<std::pair<uint32_t, uint32_t>>& Entries);

// One record of a history answer: size word, six header words, content.
struct THistoryRecord {
    uint32_t ServerId = 0;  // w1
    uint32_t Number = 0;    // w2
    uint32_t Sender = 0;    // w3
    uint32_t TypeCode = 0;  // w4
    uint32_t Time = 0;      // w5
    uint32_t Peer = 0;      // w6: the recipient in a history answer
    std::string_view Content;
};
constexpr size_t kHistoryRecordHeader = 28;

// Hands each whole record of the data to Each in order, stopping when Each
// answers false or at a record whose size runs past the data or is below
// the header's 24 counted bytes. Answers false when Each stopped the walk.
bool WalkHistoryRecords(std::string_view Data, const std::function<bool(const THistoryRecord&)>& Each);
// A history answer's record (tests and the benchmark build answers with it).
std::string BuildHistoryRecord(const THistoryRecord& Record);
