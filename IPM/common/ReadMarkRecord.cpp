/*
 * Turns read marks into the byte record and back; one layout decides both the entry size written
 * and the least size accepted, and the two little-endian helpers mirror each other.
 */
#include "IPM/common/ReadMarkRecord.h"

namespace {

constexpr size_t kHeaderSize = 5;

void PutU32(std::string& out, uint32_t v)
{
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(std::string_view s, size_t at)
{
  uint32_t v = 0;
  // Starts at the highest byte, so 2C 01 00 00 gives 300; the cast keeps bytes of 80 hex and above
  // from being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

std::string BuildReadMarks(const TReadMarkLayout& layout, const std::vector<TReadMark>& marks,
                           std::vector<TReadMark>* written)
{
  std::string out = {'\x01', '\x01', static_cast<char>(layout.HeaderByte2), static_cast<char>(kReadMarkKind),
                     static_cast<char>(layout.EntrySize())};
  if (written) written->clear();
  for (const TReadMark& m : marks) {
    if (m.ServerId < 0 || m.ServerId > 255) continue;
    out += static_cast<char>(m.ServerId);
    PutU32(out, static_cast<uint32_t>(m.Number));
    if (layout.WithTime) PutU32(out, m.Time);
    if (written) written->push_back(m);
  }
  return out;
}

bool ParseReadMarks(const TReadMarkLayout& layout, std::string_view record, std::vector<TReadMark>& marks,
                    bool (*stop)(void*), void* stopArg)
{
  if (record.size() < kHeaderSize) return false;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(record[i]); };
  const size_t known = layout.EntrySize();
  if (byte(0) >= 2 || byte(3) != kReadMarkKind || byte(4) < known) return false;
  const size_t entry = byte(4);
  // Steps by the record's own entry size but needs only the known part: with 5 known and entries
  // of 9, a 19-byte record gives marks at 5 and 14, though the second lacks its last 4 bytes.
  for (size_t at = kHeaderSize; at + known <= record.size(); at += entry) {
    if (stop && stop(stopArg)) break;
    TReadMark m;
    m.ServerId = byte(at);
    m.Number = static_cast<int>(GetU32(record, at + 1));
    if (layout.WithTime) m.Time = GetU32(record, at + 5);
    marks.push_back(m);
  }
  return true;
}
