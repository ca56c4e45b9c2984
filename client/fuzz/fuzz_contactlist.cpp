// libFuzzer target for the contact-list text as the local file or the
// server's copy gives it. Every input splits into lines; each line reads as
// empty, group, member or bad; a group or member line written back reads
// again to the same values, and the written form is stable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/ContactListText.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = SplitContactListText(text);
  check(lines.size() <= size + 1);
  if (!lines.empty()) {
    TContactListHeader h = ParseContactListHeader(lines[0]);
    TContactListHeader again = ParseContactListHeader(FormatContactListHeader(h.Date, h.Rcv, false));
    check(again.Date == h.Date && again.Rcv == h.Rcv && again.Ver == kContactListVersion);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    switch (ClassifyContactLine(line)) {
    case TContactLineKind::kEmpty:
      check(line.empty());
      break;
    case TContactLineKind::kGroup: {
      TContactGroupLine g;
      check(ParseContactGroupLine(line, g));
      std::string written = FormatContactGroupLine(g.Id, g.Style, g.Name);
      TContactGroupLine back;
      check(ParseContactGroupLine(written, back));
      check(back.HasId && back.Id == g.Id && back.Name == g.Name && back.Style == g.Style);
      check(FormatContactGroupLine(back.Id, back.Style, back.Name) == written);
      break;
    }
    case TContactLineKind::kMember: {
      TContactMemberLine m;
      check(ParseContactMemberLine(line, m));
      check(m.UserId > 0);
      TContactMemberLine back;
      check(ParseContactMemberLine(FormatContactMemberLine(m.UserId, m.LocalName), back));
      check(back.UserId == m.UserId && back.LocalName == m.LocalName);
      break;
    }
    case TContactLineKind::kBad: {
      TContactMemberLine m;
      check(!ParseContactMemberLine(line, m));
      break;
    }
    }
  }
  // The lines joined again split to the same lines (unless the joined text
  // happens to start with the UTF-8 mark's bytes, which reads as UTF-8).
  std::string joined = JoinContactListLines(lines);
  if (joined.compare(0, 3, "\xEF\xBB\xBF") != 0)
    check(SplitContactListText(joined) == lines);
  return 0;
}
