/*
 * Checks the parsers on literal file texts and the composed description on the running machine.
 * The two parser tests walk tables whose row name goes into the trace, so a failure shows which
 * text broke, and the host's own files play no part. The last test takes its expected values from
 * a live uname call instead.
 */
#include "platform/os/sysinfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <string>

namespace {

TEST(SysInfo, PrettyNameParsing) {
  struct Row {
    const char* name;
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"absent", "NAME=Debian\nID=debian\n", ""},
      {"double quotes", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes", "PRETTY_NAME='Arch Linux'", "Arch Linux"},
      {"bare word, no newline", "PRETTY_NAME=Gentoo", "Gentoo"},
      {"escapes", "PRETTY_NAME=\"A \\\"B\\\" \\\\C\"\n", "A \"B\" \\C"},
      {"crlf", "PRETTY_NAME=\"Z\"\r\n", "Z"},
      {"not the key", "XPRETTY_NAME=\"no\"\n", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(os_release_pretty_name(r.text), r.want);
  }
}

TEST(SysInfo, MemAndCpuParsing) {
  struct Row {
    const char* name;
    std::string meminfo;
    uint64_t kb;
  };
  const Row rows[] = {
      {"empty", "", 0},
      {"normal", "MemTotal:       16318412 kB\nMemFree: 1 kB\n", 16318412},
      {"not first", "MemFree: 1 kB\nMemTotal: 42 kB\n", 42},
      {"no digits", "MemTotal: kB\n", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(meminfo_total_kb(r.meminfo), r.kb);
  }
  // Each line whose key is exactly "processor" counts once: the second text gives 2, its "model
  // name" line adds nothing, and "processors" does not match.
  EXPECT_EQ(cpuinfo_count(""), 0);
  EXPECT_EQ(cpuinfo_count("processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\n"), 2);
  EXPECT_EQ(cpuinfo_count("processors: 4\n"), 0);
}

TEST(SysInfo, DescriptionNamesKernelAndMachine) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  const std::string d = os_system_description();
  // A find result of 0 means the description begins with these three fields, not just contains
  // them.
  EXPECT_EQ(d.find(std::string(u.sysname) + " " + u.release + " " + u.machine), 0u);
  EXPECT_NE(d.find("CPU: "), std::string::npos);
  EXPECT_NE(d.find("RAM: "), std::string::npos);
}

}  // namespace
