#pragma once
// Description of the machine for the first line of the client's log: kernel,
// distribution, processors and memory. Text is windows-1251 (the log's
// encoding); characters with no windows-1251 form become '?'.

#include <cstdint>
#include <string>
#include <string_view>

// E.g. "Linux 6.1.0-18-amd64 x86_64; Debian GNU/Linux 12 (bookworm);
// CPU: 8; RAM: 15.6 GB". A piece that cannot be read is left out.
// Any thread.
std::string os_system_description();

// PRETTY_NAME of an os-release text (quotes and backslash escapes removed);
// empty when the key is absent. Answered in the file's own UTF-8.
std::string os_release_pretty_name(std::string_view os_release);

// "MemTotal" of a /proc/meminfo text in kB; 0 when absent or malformed.
uint64_t meminfo_total_kb(std::string_view meminfo);

// Number of "processor" entries of a /proc/cpuinfo text.
int cpuinfo_count(std::string_view cpuinfo);
