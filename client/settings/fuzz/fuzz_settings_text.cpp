// libFuzzer target for the texts the settings window and the update check
// read: quoted option values (a value quoted and read back is the value
// again), colour and number texts of the settings files, and the server's
// "CONTROL_VERSION" announcement with both version comparisons.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/settings/SettingsText.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string value = ReadQuotedValue(text);
  check(value.size() <= text.size());
  check(ReadQuotedValue(QuoteValue(text)) == std::string(text) || text.empty());
  ReadColorText(text, 0x00F2F2F2);
  ReadIntText(text, 7);

  TControlVersion v;
  if (ReadControlVersion(text, v)) {
    check(v.Ver >= 0);
  } else {
    check(v.Ver == 0 && v.Url.empty() && v.NewVer.empty());
  }
  std::string url;
  if (NewerBuildAvailable(uint16_t(size), text, url)) check(!url.empty() && v.Ver > int(uint16_t(size)));
  // The first line is the running version text, the rest the announcement.
  const size_t nl = text.find('\n');
  std::string page, shown;
  if (nl != std::string_view::npos && PageNewerVersion(std::string(text.substr(0, nl)), text.substr(nl + 1), page, shown))
    check(!page.empty() && !shown.empty());
  for (int i = -2; i < 7; ++i) check(ReminderIntervalMs(i) <= 86400000u);
  return 0;
}
