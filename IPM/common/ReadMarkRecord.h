#pragma once
// The read-mark records the user's installations exchange through the
// server (tasks and forums alike): a 4-byte header (format byte 1, 1, a
// kind-specific byte, kind 27), one byte entry size, then per message its
// server id (one byte) and number, and, where the layout says so, the time
// read (UTC Unix seconds), little-endian. Readers accept a longer entry
// than they know and skip its extra bytes. Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TReadMark {
  int ServerId = 0;
  int Number = 0;
  uint32_t Time = 0;
  bool operator==(const TReadMark&) const = default;
};

inline constexpr int kReadMarkKind = 27;

// What one kind of read-mark record looks like.
struct TReadMarkLayout {
  uint8_t HeaderByte2 = 0;  // byte 2 of the header as written
  bool WithTime = false;    // entries carry the time read
  // The entry size written, and the least one a reader takes.
  size_t EntrySize() const { return WithTime ? 9 : 5; }
};

// The record of the marks in order. A mark whose server id does not fit the
// one-byte field (below 0 or above 255) is left out; `written` (may be
// null) gets the marks that went in.
std::string BuildReadMarks(const TReadMarkLayout& layout, const std::vector<TReadMark>& marks,
                           std::vector<TReadMark>* written);

// The marks of a record; false (nothing read) for a header that is not one
// (shorter than 5 bytes, byte 0 of 2 or more, another kind, an entry size
// below the layout's). Only entries whose known fields lie within the
// record are read; bytes of a longer entry beyond them are skipped. `stop`
// (may be null) is asked between entries and ends the reading when it
// answers true.
bool ParseReadMarks(const TReadMarkLayout& layout, std::string_view record, std::vector<TReadMark>& marks,
                    bool (*stop)(void*) = nullptr, void* stopArg = nullptr);
