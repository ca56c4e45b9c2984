// The configuration reader against real files: lookups of every type, the
// line length limit, and the syntax check.

#include "daemon-common/conf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every test gets a new fixture object and its own folder, so dir_ and path_ carry nothing over.
// The reader is process-wide, though: a file left open by one test would still answer lookups in
// the next, which is why TearDown() closes it.
class ConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kyv-conf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/kyv.conf";
  }
  void TearDown() override {
    conf_close();
    // The order matters: rmdir() removes only an empty folder. A test that creates further files
    // in dir_ has to delete them itself, as OpenAndClose does.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Writes the text as the configuration file and opens it.
  void Open(const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before conf_open() reads it. Binary mode keeps CR and LF as given, and trunc drops
    // the text of the previous row.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(conf_open(path_.c_str()), 0);
  }
  std::string dir_;
  std::string path_;
};

// A 300-character line: its first 255 characters are a comment, the rest
// is read as a line of its own.
std::string long_line_with_tail(const std::string& tail) {
  // 2 + 253 = 255 characters, exactly kConfLineMax, so the tail starts a new line for the reader.
  // With the tail "port = 9" (8 characters) that second line is the tail and 37 padding blanks. A
  // tail over 45 characters would be cut by the resize.
  std::string head = "# " + std::string(253, 'c');
  std::string line = head + tail;
  line.resize(300, ' ');
  return line + "\n";
}

// A line of exactly 255 characters (a comment) and its line feed.
std::string full_comment_line() {
  // The line feed is character 256 but still has to end this line. Were it read as a line of its
  // own, every later line number would be one too high.
  return "# " + std::string(253, 'c') + "\n";
}

// Needs a list that is not nullptr. The items are copied, so they outlive conf_free_list().
std::vector<std::string> list_items(char** list) {
  std::vector<std::string> items;
  for (char** p = list; *p != nullptr; ++p) items.emplace_back(*p);
  return items;
}

// Zero can serve as the end mark because the reader keeps positive numbers only.
std::vector<int> int_items(const int* list) {
  std::vector<int> items;
  for (const int* p = list; *p != 0; ++p) items.push_back(*p);
  return items;
}

TEST_F(ConfTest, IntegerValues) {
  struct Row {
    const char* name;
    std::string text;
    int def;
    int expected;
  };
  // Some rows traced: in "malformed line is skipped", "port 5" has no '=', so the later "port = 6"
  // is the first valid line. 99999999999 does not fit int (at most 2147483647) and gives the
  // default. "port = 7 8" is valid, as only a quoted value forbids text after it.
  const Row rows[] = {
      {"empty file", "", 12800, 12800},
      {"plain number", "port = 13000\n", 12800, 13000},
      {"digits then letters", "port = 12800abc\n", 12800, 12800},
      {"quoted number", "port = \"13000\"\n", 12800, 13000},
      {"first line wins", "port = 13000\nport = 14000\n", 12800, 13000},
      {"comment is no entry", "# port = 1\n", 12800, 12800},
      {"comment before entry", "# port = 1\nport = 2\n", 12800, 2},
      {"blanks and tabs", " \t port\t=\t15000 \t\n", 12800, 15000},
      {"no blanks", "port=15001\n", 12800, 15001},
      {"CR LF line end", "port = 15002\r\n", 12800, 15002},
      {"no final line feed", "port = 15003", 12800, 15003},
      {"key is case-sensitive", "Port = 5\n", 12800, 12800},
      {"longer key is another key", "ports = 5\n", 12800, 12800},
      {"negative number", "port = -7\n", 12800, -7},
      {"empty value", "port =\n", 12800, 12800},
      {"empty quoted value", "port = \"\"\n", 12800, 12800},
      {"beyond int", "port = 99999999999\n", 12800, 12800},
      {"hexadecimal is not decimal", "port = 0x10\n", 12800, 12800},
      {"malformed line is skipped", "port 5\nport = 6\n", 12800, 6},
      {"value ends at a blank", "port = 7 8\n", 12800, 7},
      {"line of 255 keeps its line feed", full_comment_line() + "port = 8\n", 12800, 8},
      {"300-character line read as two", long_line_with_tail("port = 9"), 12800, 9},
  };
  for (const Row& row : rows) {
    // All rows fail at the same source line; the trace puts the row's name into the message.
    SCOPED_TRACE(row.name);
    Open(row.text);
    EXPECT_EQ(conf_get_int("port", row.def), row.expected);
  }
}

TEST_F(ConfTest, TextValues) {
  struct Row {
    const char* name;
    std::string text;
    const char* def;
    const char* expected;  // nullptr: no text
  };
  // "logfile = " takes 10 characters, and 10 + 245 = 255 makes the longest line that is still read
  // whole.
  const std::string long_value(245, 'v');
  // The empty quoted value has a default on purpose: a key that is present with no text gives "",
  // and the default is for absent keys only.
  const Row rows[] = {
      {"absent, no default", "", nullptr, nullptr},
      {"absent, default copied", "", "var/log/kyv.log", "var/log/kyv.log"},
      {"plain", "logfile = var/log/a.log\n", nullptr, "var/log/a.log"},
      {"quoted keeps blanks", "logfile = \"var/log/my kyv.log\"\n", nullptr, "var/log/my kyv.log"},
      {"quoted keeps # and =", "logfile = \"a # b = c\"\n", nullptr, "a # b = c"},
      {"unquoted keeps #", "logfile = abc#def # note\n", nullptr, "abc#def"},
      {"empty quoted value", "logfile = \"\"\n", "default", ""},
      {"unclosed quote is skipped", "logfile = \"abc\nlogfile = x\n", nullptr, "x"},
      {"text after quote is skipped", "logfile = \"abc\" d\nlogfile = y\n", nullptr, "y"},
      {"value up to the line limit", "logfile = " + long_value + "\n", nullptr, long_value.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.text);
    char* got = conf_get_str("logfile", row.def);
    // This lookup may overwrite the reader's shared text. The copy in got is checked afterwards,
    // so it must not depend on that text.
    const char* found = conf_find("logfile");
    if (row.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, row.expected);
    }
    // conf_find() takes no default, so it finds nothing even where conf_get_str() returned a copy
    // of one. An empty file stands for "key absent" here; a row with other text but no logfile key
    // would need a flag of its own.
    if (row.text.empty()) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, row.expected);
    }
    // free() accepts nullptr, which covers the row without a value.
    free(got);
  }
}

TEST_F(ConfTest, TextLists) {
  struct Row {
    const char* name;
    std::string text;
    bool with_default;
    // Tells nullptr apart from a list with no pieces; an empty expected vector alone could mean
    // either.
    bool expect_null;
    std::vector<std::string> expected;
  };
  // In "unquoted ends at the blank" the value is only "alpha,", and its empty last piece is
  // dropped. In "only separators" the key is present, so the result is an empty list in spite of
  // the default.
  const Row rows[] = {
      {"absent, no default", "", false, true, {}},
      {"absent, default copied", "", true, false, {"x", "y"}},
      {"unquoted ends at the blank", "http_hosts = alpha, beta\n", false, false, {"alpha"}},
      {"quoted splits", "http_hosts = \"alpha, beta;gamma\"\n", false, false, {"alpha", "beta", "gamma"}},
      {"tabs and runs of separators", "http_hosts = \"\ta,,;b \t c;\"\n", false, false, {"a", "b", "c"}},
      {"only separators", "http_hosts = \" ,;\"\n", true, false, {}},
      {"unquoted with commas", "http_hosts = http://a/,http://b/\n", false, false, {"http://a/", "http://b/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.text);
    char x[] = "x";
    char y[] = "y";
    // conf_get_list() finds the end of the default by its nullptr, just as in the lists it
    // returns.
    char* def[] = {x, y, nullptr};
    char** got = conf_get_list("http_hosts", row.with_default ? def : nullptr);
    if (row.expect_null) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    // The result is handed to conf_free_list() below, while def lives on the stack, so the reader
    // has to return a copy.
    EXPECT_NE(got, def);
    EXPECT_EQ(list_items(got), row.expected);
    conf_free_list(got);
  }
}

TEST_F(ConfTest, IntegerLists) {
  struct Row {
    const char* name;
    std::string text;
    bool with_default;
    bool expect_null;
    std::vector<int> expected;
  };
  // For "5,0x10,-3,x,7": 5 is kept, 0x10 gives 16, -3 is skipped, and x ends the reading before 7,
  // leaving 5 and 16. In "5,,7" one comma is consumed after the 5; the second is not a number and
  // stops the list.
  const Row rows[] = {
      {"absent, no default", "", false, true, {}},
      {"absent, default copied", "", true, false, {3, 4}},
      {"skip non-positive, stop at text", "kyvadtypes = \"5,0x10,-3,x,7\"\n", false, false, {5, 16}},
      {"octal and hexadecimal", "kyvadtypes = \"010 0x1F 7\"\n", false, false, {8, 31, 7}},
      {"blanks before numbers", "kyvadtypes = \"5, 7,  9\"\n", false, false, {5, 7, 9}},
      {"unquoted ends at the blank", "kyvadtypes = 5, 7\n", false, false, {5}},
      {"unquoted without blanks", "kyvadtypes = 5,7;9\n", false, false, {5, 7, 9}},
      {"two separators end the list", "kyvadtypes = 5,,7\n", false, false, {5}},
      {"beyond int is skipped", "kyvadtypes = \"99999999999,6\"\n", false, false, {6}},
      {"empty value", "kyvadtypes = \"\"\n", true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.text);
    int def[] = {3, 4, 0};
    int* got = conf_get_int_list("kyvadtypes", row.with_default ? def : nullptr);
    if (row.expect_null) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(int_items(got), row.expected);
    conf_free_int_list(got);
  }
}

// A file line holds at most 128 numbers, so the cap shows on longer texts
// and on defaults.
TEST_F(ConfTest, IntegerListCap) {
  struct Row {
    const char* name;
    int count;
    size_t expected;
  };
  const Row rows[] = {
      {"one below the cap", kConfIntListMax - 1, kConfIntListMax - 1},
      {"at the cap", kConfIntListMax, kConfIntListMax},
      {"one past the cap", kConfIntListMax + 1, kConfIntListMax},
      {"far past the cap", 250, kConfIntListMax},
  };
  // An empty file makes the key "absent" below really absent, so conf_get_int_list() takes the
  // default path.
  Open("");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text;
    std::vector<int> def;
    // The numbers run from 1, so the item at place k has the value k. With 250 numbers the last
    // item must be 200, which shows that the first 200 were kept and not some others.
    for (int k = 1; k <= row.count; ++k) {
      text += std::to_string(k) + ",";
      def.push_back(k);
    }
    // The default is copied up to its 0, so without this the reader would run past the vector.
    def.push_back(0);

    int* parsed = conf_parse_int_list(text.c_str());
    ASSERT_NE(parsed, nullptr);
    std::vector<int> items = int_items(parsed);
    // Fatal, so that back() below is not called on an empty vector.
    ASSERT_EQ(items.size(), row.expected);
    EXPECT_EQ(items.back(), static_cast<int>(row.expected));
    conf_free_int_list(parsed);

    int* copied = conf_get_int_list("absent", def.data());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(int_items(copied).size(), row.expected);
    conf_free_int_list(copied);
  }
}

TEST_F(ConfTest, MalformedLines) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<int> expected;  // every malformed line, in order
  };
  const Row rows[] = {
      {"empty file", "", {}},
      {"good lines, comments, blanks",
       "port = 1\n# note = \"x\n\n \t \nlogfile = \"a b\" \t\r\nhosts = a,b # c\n", {}},
      {"empty quoted value", "logfile = \"\"\n", {}},
      {"= where the key begins", "= 5\n", {1}},
      {"quote where the key begins", "\"port\" = 5\n", {1}},
      {"quote inside the key", "po\"rt = 5\n", {1}},
      {"# inside the key", "po#rt = 5\n", {1}},
      {"no = after the key", "port 5\n", {1}},
      {"key alone", "port\n", {1}},
      {"unclosed quote", "port = \"5\n", {1}},
      {"text after a quoted value", "port = \"5\" 6\n", {1}},
      {"every malformed line", "a = 1\nb = 2\nc 3\nd = 4\ne = \"5\n", {3, 5}},
      {"line of 255 keeps its line feed", full_comment_line() + "bad\n", {2}},
      {"256 characters make two lines", "# " + std::string(253, 'c') + "x\nport = 1\n", {2}},
      {"300-character line numbered as two", long_line_with_tail("\"bad") + "ok = 1\nbad\n", {2, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.text);
    std::vector<int> got;
    for (int line = conf_check(); line != 0; line = conf_check_next(line)) {
      got.push_back(line);
      // Ends the test if conf_check_next() ever returns a line that does not lead on to 0; the
      // loop would otherwise run forever.
      ASSERT_LT(got.size(), 100u);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST_F(ConfTest, OpenAndClose) {
  Open("port = 13000\n");
  EXPECT_STREQ(conf_find("port"), "13000");

  // A failed open leaves no file open.
  std::string missing = dir_ + "/missing.conf";
  // Cleared so that ENOENT below can come only from this call.
  errno = 0;
  EXPECT_EQ(conf_open(missing.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // The same key was found a moment ago, so the failed open must have dropped the earlier file.
  EXPECT_EQ(conf_find("port"), nullptr);
  EXPECT_EQ(conf_get_int("port", 12800), 12800);
  EXPECT_EQ(conf_check(), 0);

  // Opening another file replaces the first.
  Open("port = 1\n");
  std::string second = dir_ + "/second.conf";
  std::ofstream(second) << "port = 2\n";
  ASSERT_EQ(conf_open(second.c_str()), 0);
  EXPECT_EQ(conf_get_int("port", 0), 2);
  // The reader still has this file open; on POSIX systems only the name goes. It must go, or
  // TearDown() could not remove the folder.
  unlink(second.c_str());

  conf_close();
  EXPECT_EQ(conf_find("port"), nullptr);
  char* text = conf_get_str("port", nullptr);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
