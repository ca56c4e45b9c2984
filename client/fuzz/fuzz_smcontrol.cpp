// libFuzzer target for the service messages the dispatcher takes apart:
// the input is read as a group text (records of id, length and text) and
// as the text of a header-typed message. Every record read lies within
// the input, the records read written back are the input's prefix, the
// walk reports a clean end only when that prefix is the whole input, and
// the header's handling follows its fourth byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/SMControlWire.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<TGroupRecord> records;
  const bool whole = ParseGroupRecords(text, records);
  std::string written;
  for (const TGroupRecord& r : records) {
    check(r.Text.data() >= text.data() && r.Text.data() + r.Text.size() <= text.data() + text.size());
    put32(written, r.Id);
    put32(written, static_cast<uint32_t>(r.Text.size()));
    written.append(r.Text);
  }
  check(text.substr(0, written.size()) == written);
  check(whole == (written.size() == text.size()));

  const THeaderKind kind = ClassifyHeader(text);
  if (size < 4) {
    check(kind == THeaderKind::TooShort);
  } else {
    const uint8_t fourth = data[3];
    check(HeaderWord(text) >> 24 == fourth);
    check((kind == THeaderKind::CatalogRecord) == (fourth == kHeaderCatalogRecord));
    check((kind == THeaderKind::TypingEnded) == (fourth == kHeaderTypingEnded));
    check((kind == THeaderKind::TypingStarted) == (fourth == kHeaderTypingStarted));
  }
  return 0;
}
