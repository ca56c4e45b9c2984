// libFuzzer target for the readers of element contents, references, style
// texts and presence texts, all of which come from other users or servers.
// A field read is the text between its tags; a reference list holds no more
// ids than the text has runs; a style record keeps to its bits.
//
// Input layout: byte 0 the catalogue number for the references; then the
// key up to the first NUL byte; the rest is the text (also used as an HTML
// template, a style text and a presence text). Without a NUL the whole
// input after byte 0 is the text and the key is "name".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Tags.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

void read_fields(std::string_view key, std::string_view content) {
  const std::string open = "<" + std::string(key) + ">";
  const std::string value = GetTagValue(key, content);
  check(value.size() <= content.size());
  if (!HasTag(key, content)) {
    check(value.empty());
    check(GetTagInt(key, content, 12345) == 12345);
  } else if (!value.empty()) {
    check(contains(content, open + value + "</" + std::string(key) + ">"));
  }
  GetTagIntOrZero(key, content);
  const double f = GetTagFloat(key, content, -1.5);
  check(f == f);  // never NaN

  const std::string between = CopyBetween(open, "</" + std::string(key) + ">", content);
  check(between.empty() || contains(content, between));

  std::string values, options;
  if (ParseSelectInputOptions(content, key, values, options)) {
    check(values.size() <= content.size() && options.size() <= content.size());
  } else {
    check(values.empty() && options.empty());
  }

  const std::string merged = MergeSkinDocument(content, key);
  check(merged.size() <= content.size() + key.size() + 6);
}

void read_refs(int catalog, std::string_view text) {
  std::vector<int> ids = {1, 2, 3};
  CollectCatalogIDs(catalog, ids, text);
  size_t colons = 0;
  for (char c : text) colons += c == ':';
  check(ids.size() <= colons);
}

void read_style(std::string_view text) {
  for (const char* prefix : {"cat", "ter"}) {
    TStyleRecord rec;
    ParseStyleRecord(text, prefix, rec);
    check(rec.FontStyle <= (kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut));
    if (!rec.HasFontStyle) check(rec.FontStyle == 0);
    if (!rec.HasFontColor) check(rec.FontColor == kStyleColorNone);
    if (!rec.HasBgColor) check(rec.BgColor == kStyleColorNone);
    if (!rec.HasBrdColor) check(rec.BrdColor == kStyleColorNone);
  }
}

void read_status(std::string_view text) {
  uint8_t flags = 0xFF;
  const int status = ParseUserStatus(text, true, flags);
  check(status >= kStatusOnline && status <= kStatusNA);
  check((flags & ~(kStatusFlagDND | kStatusFlagPhone | kStatusFlagLineBusy)) == 0);
  check(!StatusCaption(status).empty());
  check(ParseUserStatus(text, false, flags) == kStatusOffline && flags == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int catalog = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view key = "name";
  const size_t nul = rest.find('\0');
  if (nul != std::string_view::npos) {
    key = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
  }
  read_fields(key, rest);
  read_refs(catalog, rest);
  read_style(rest);
  read_status(rest);
  return 0;
}
