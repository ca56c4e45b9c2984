// libFuzzer target for the scheduled tasks' text functions over template
// texts of any bytes: the tag reader with tags taken from the input, and
// the split of a template into its task and item texts, whose parts must
// keep the shape the task XML reader expects.
//
// Input layout: byte 0 chooses the function; for the tag reader bytes 1
// and 2 are the lengths of the open and close tags that follow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/log.h"
#include "dispatch/tasks.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void Tags(std::string_view in) {
  const size_t a = in.size() > 1 ? static_cast<uint8_t>(in[1]) % 16 : 0;
  const size_t b = in.size() > 2 ? static_cast<uint8_t>(in[2]) % 16 : 0;
  std::string_view rest = in.size() > 3 ? in.substr(3) : std::string_view();
  std::string_view open = rest.substr(0, a < rest.size() ? a : rest.size());
  rest.remove_prefix(open.size());
  std::string_view close = rest.substr(0, b < rest.size() ? b : rest.size());
  rest.remove_prefix(close.size());
  std::optional<std::string> v = get_tag_value(rest, open, close);
  if (v) {
    check(!open.empty() && !close.empty());
    std::string whole = std::string(open) + *v + std::string(close);
    check(rest.find(whole) != std::string_view::npos);
  }
  std::string r = text_replace(rest, open, close);
  if (open.empty()) check(r == rest);
}

void Split(std::string_view in) {
  std::vector<std::string> parts;
  const int max = 2 + (in.size() > 1 ? static_cast<uint8_t>(in[1]) % 110 : 98);
  int n = make_task_text(in.size() > 2 ? in.substr(2) : std::string_view(), &parts, max);
  check(n == static_cast<int>(parts.size()));
  check(n <= max);
  if (n == 0) return;
  check(n >= 2);
  check(parts[0].find("<message_text>") != std::string::npos);
  const std::string parlog = "<parlog>0/" + std::to_string(n - 1) + "</parlog>";
  for (int i = 1; i < n; ++i) check(parts[static_cast<size_t>(i)].rfind("<pars>\n<parname>", 0) == 0);
  check(parts.back().find(parlog) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    log_echo = false;
    return true;
  }();
  (void)quiet;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty() && (static_cast<uint8_t>(in[0]) & 1)) Split(in);
  else Tags(in);
  return 0;
}
