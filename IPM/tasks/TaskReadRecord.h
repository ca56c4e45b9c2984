#pragma once
// The read-mark record that carries the user's task read marks to his other
// installations: bytes 1, 1, 11, 27, the entry size 9, then per task its
// server id (one byte), message number and the time read (UTC Unix
// seconds), little-endian (the shared read-mark layout). Pure functions:
// any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IPM/common/ReadMarkRecord.h"

using TTaskReadMark = TReadMark;

inline constexpr int kTaskReadKind = kReadMarkKind;
inline constexpr int kTaskReadEntrySize = 9;
// The type code of read-mark messages: (55 shl 8) or 4.
inline constexpr uint32_t kTaskReadTypeCode = (55u << 8) | 4u;
// Task read marks: header byte 2 is 11, entries carry the time read.
inline constexpr TReadMarkLayout kTaskReadLayout{11, true};
// The record of the marks in order. A mark whose server id does not fit the
// one-byte field (below 0 or above 255) is left out; `written` (may be
// null) gets the marks that went in.
std::string BuildReadMarkRecord(const std::vector<TTaskReadMark>& marks, std::vector<TTaskReadMark>* written);

// The marks of a record; false (nothing read) for a header that is not one
// (byte 0 of 2 or more, another kind, an entry size below 9). Only whole
// entries are read: trailing bytes shorter than an entry are ignored, and
// bytes of a longer entry beyond its first 9 are skipped. `stop` (may be
// null) is asked between entries and ends the reading when it answers true.
bool ParseReadMarkRecord(std::string_view record, std::vector<TTaskReadMark>& marks, bool (*stop)(void*) = nullptr,
                         void* stopArg = nullptr);
