/*
 * Builds a one-line summary of the machine from uname, the os-release file and two /proc files.
 * The parsers take text rather than paths, so they work without touching the disk;
 * os_system_description reads the files, feeds them in and joins what it gets with "; ". An
 * unreadable file turns into empty text, which the parsers answer with an empty name or 0, and
 * such a piece is dropped or taken from a second source.
 */
#include "platform/os/sysinfo.h"

#include "platform/core/cp1251.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

// /proc and os-release files are small; reading stops here regardless.
constexpr size_t kMaxInfoFile = 1 << 20;

// Files under /proc report a size of 0, so a full-size buffer is read and then cut to the bytes
// that arrived.
std::string read_small_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string s(kMaxInfoFile, '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// Calls fn(line) for each line of text.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  // Blank lines are passed on, but a final line break does not produce an extra empty line.
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    fn(text.substr(0, eol));
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Shell-style value of an os-release line: "..." with backslash escapes,
// '...' taken literally, or a bare word.
std::string unquote(std::string_view v) {
  std::string out;
  if (!v.empty() && v.front() == '"') {
    for (size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
      // A backslash yields the character after it, so \" does not end the value.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
  } else if (!v.empty() && v.front() == '\'') {
    // Without a closing quote the rest of the line is taken. For 'ab' the end is at 3 and the
    // length 2.
    const size_t end = v.find('\'', 1);
    out = v.substr(1, end == std::string_view::npos ? end : end - 1);
  } else {
    out = v;
  }
  return out;
}

}  // namespace

// A later PRETTY_NAME line replaces an earlier one, as a repeated shell assignment would.
std::string os_release_pretty_name(std::string_view os_release) {
  std::string name;
  for_each_line(os_release, [&](std::string_view line) {
    line = trim(line);
    constexpr std::string_view key = "PRETTY_NAME=";
    if (line.substr(0, key.size()) == key)
      name = unquote(line.substr(key.size()));
  });
  return name;
}

uint64_t meminfo_total_kb(std::string_view meminfo) {
  uint64_t kb = 0;
  for_each_line(meminfo, [&](std::string_view line) {
    constexpr std::string_view key = "MemTotal:";
    if (line.substr(0, key.size()) != key) return;
    std::string_view v = trim(line.substr(key.size()));
    uint64_t n = 0;
    size_t i = 0;
    // Stops after 19 digits, the most that always fit in 64 bits. "MemTotal: 16307300 kB" gives
    // 16307300; the unit is not read.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && i < 19; ++i)
      n = n * 10 + static_cast<uint64_t>(v[i] - '0');
    if (i > 0) kb = n;
  });
  return kb;
}

int cpuinfo_count(std::string_view cpuinfo) {
  int n = 0;
  for_each_line(cpuinfo, [&](std::string_view line) {
    constexpr std::string_view key = "processor";
    if (line.substr(0, key.size()) != key) return;
    const std::string_view rest = trim(line.substr(key.size()));
    // The colon must follow the key, so "processor : 0" counts but "processor 0: ..." does not.
    if (!rest.empty() && rest.front() == ':') ++n;
  });
  return n;
}

std::string os_system_description() {
  std::string parts;
  auto add = [&](const std::string& piece) {
    if (piece.empty()) return;
    if (!parts.empty()) parts += "; ";
    parts += piece;
  };
  struct utsname u;
  if (uname(&u) == 0)
    add(std::string(u.sysname) + " " + u.release + " " + u.machine);
  std::string pretty = os_release_pretty_name(read_small_file("/etc/os-release"));
  if (pretty.empty())
    pretty = os_release_pretty_name(read_small_file("/usr/lib/os-release"));
  add(pretty);
  int cpus = cpuinfo_count(read_small_file("/proc/cpuinfo"));
  // sysconf answers -1 on failure, which the next test leaves out.
  if (cpus <= 0) cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (cpus > 0) add("CPU: " + std::to_string(cpus));
  const uint64_t kb = meminfo_total_kb(read_small_file("/proc/meminfo"));
  if (kb > 0) {
    char buf[64];
    // kB divided by 1024 twice: 16307300 gives 15.55, printed as 15.6.
    std::snprintf(buf, sizeof buf, "RAM: %.1f GB",
                  static_cast<double>(kb) / (1024.0 * 1024.0));
    add(buf);
  }
  // Converted once at the end, because the distribution name arrives as UTF-8.
  return utf8_to_cp1251(parts);
}
