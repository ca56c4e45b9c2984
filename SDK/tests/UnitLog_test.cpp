/*
 * Exercises the log by writing entries through the free functions and through log objects, then
 * reading the file back and comparing its bytes. The fixture points the data folder at a temporary
 * one by a command line option and freezes the clock, so the stamp before an entry is a known
 * constant and whole entries can be compared exactly. Tests either take the reference-counted
 * shared log, which teardown gives back, or open log objects of their own in the same folder. The
 * hooks, the clock and the command line are process-wide, so teardown clears them before the next
 * test starts.
 */
#include "SDK/UnitLog.h"

#include "SDK/UnitPath.h"
#include "platform/core/clock.h"
#include "platform/core/tests/read_file.h"
#include "platform/core/datetime.h"
#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/os/sysinfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the default line prefix gives for the fixture's clock: day and month without the year, then
// the time. It is an array, so sizeof counts the closing zero as well; the 18 characters that
// reach the file are sizeof minus 1.
constexpr char kFixedPrefix[] = "[16/12 15:55:14]: ";

// Binary mode keeps CR LF and single bytes as given, so sizes in the tests are exact. The stream
// closes on return, which puts the data in the file before a log opens it.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Lines of CR LF-terminated text (the last piece, if not terminated, too).
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    // Steps over both bytes of the line end. For "a\r\nb\r\n" this leaves pos at the end after
    // "b", so no empty last piece is added, while a blank line in the middle is kept as an empty
    // string.
    pos = end + 2;
  }
  return lines;
}

// A temporary data folder given by -DBPATH, the clock fixed at
// 16.12.2026 15:55:14, and the shared log acquired and opened in it.
class UnitLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kyv-unitlog-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs the string's
    // own writable buffer; afterwards tmpl holds the real name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    SetCommandLineParams({"prog", "-DBPATH=" + root_});
    // A date-time is a count of days with the time as its fraction, so date and time are simply
    // added.
    const double now = EncodeDate(2026, 12, 16) + EncodeTime(15, 55, 14, 0);
    // The value is captured by copy because the clock function outlives this call.
    SetClockForTests(nullptr, [now] { return now; });
  }
  // Gives back the references a test still holds before anything else, so the shared log is freed
  // and its file closed before the folder is removed, and the next test doesn't inherit an open
  // log. The hooks may refer to locals of the finished test and must not stay installed.
  void TearDown() override {
    while (log_refs_-- > 0) ReleaseLog();
    SetLogPostMessageHook(nullptr);
    SetLogSenderDescriber(nullptr);
    SetClockForTests(nullptr, nullptr);
    SetCommandLineParams({});
    // With an error code, a failed removal is ignored instead of throwing out of teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Counts the reference before the open is checked, so teardown returns it even if opening fails.
  // It uses EXPECT because a fatal ASSERT can't be used in a function that returns a value.
  TLogObject* OpenSharedLog() {
    TLogObject* log = AcquireLog();
    ++log_refs_;
    EXPECT_TRUE(log->Open(GetLogFileName(), kLogOpenSizeLimitKB, ""));
    return log;
  }
  std::string root_;
  // References that teardown must release. A test that calls AcquireLog itself has to add to this
  // count, or release its references on its own.
  int log_refs_ = 0;
};

TEST_F(UnitLogTest, LogFileIsInDataFolder) {
  // root_ has no slash at its end, so this also shows that exactly one is put between folder and
  // file name.
  EXPECT_EQ(GetLogFileName(), root_ + "/KYV-Center.log");
}

// The rows run against one growing file. Each row compares only the bytes added since the row
// before, so a write that touched earlier entries in length or left something behind would show up
// in the next comparison.
TEST_F(UnitLogTest, EntryLayout) {
  TLogObject* log = OpenSharedLog();
  struct Row {
    const char* name;
    std::function<void()> write;
    std::string expected;  // what the entry appends to the file
  };
  // Starts with a zero byte, so a dump that stopped at a terminator would come out short. The
  // first two bytes also need two digits each, 00 and 1F, for the result to line up.
  const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
  const Row rows[] = {
      {"empty text", [] { WriteLog(""); }, std::string(kFixedPrefix) + "\r\n"},
      {"plain text", [] { WriteLog("hello"); }, std::string(kFixedPrefix) + "hello\r\n"},
      {"windows-1251 bytes kept", [] { WriteLog("\xcf\xf0\xe8\xe2\xe5\xf2"); },
       std::string(kFixedPrefix) + "\xcf\xf0\xe8\xe2\xe5\xf2\r\n"},
      {"item of two lines",
       [log] {
         // An item gets the prefix once, on its first line. Each of its lines ends in CR LF and
         // one blank line closes it, so "a" and "b" become prefix, a, CR LF, b, CR LF, CR LF.
         TStringList lines;
         lines.Add("a");
         lines.Add("b");
         log->WriteItem(lines);
       },
       std::string(kFixedPrefix) + "a\r\nb\r\n\r\n"},
      {"thread item",
       [log] {
         TStringList lines;
         lines.Add("job");
         log->LogThreadItem(nullptr, &lines);
       },
       std::string(kFixedPrefix) + "job\r\n\r\n"},
      {"log event", [log] { log->LogText(nullptr, "event"); },
       std::string(kFixedPrefix) + "event\r\n"},
      {"hex of no bytes", [] { WriteLogHex(nullptr, 0, "none"); },
       std::string(kFixedPrefix) + "none []\r\n"},
      {"hex upper case", [&bytes] { WriteLogHex(bytes, sizeof bytes, "buf"); },
       std::string(kFixedPrefix) + "buf [001FA0FF]\r\n"},
      {"format", [] { WriteLogFmt("%s=%d", "n", 42); }, std::string(kFixedPrefix) + "n=42\r\n"},
      {"bad format", [] { WriteLogFmt("%d", "text"); }, ""},  // checked below
  };
  std::string file = ReadFile(GetLogFileName());
  ASSERT_EQ(file, "");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.write();
    const std::string now = ReadFile(GetLogFileName());
    // Must hold before the next line: substr throws when its start lies past the end of the
    // string.
    ASSERT_GE(now.size(), file.size());
    const std::string added = now.substr(file.size());
    // An empty expectation marks the bad format row. The end of that message isn't fixed here, so
    // its start and its line end are checked instead of the whole text. The error is logged in
    // place of the entry and doesn't reach the caller.
    if (r.expected.empty()) {
      EXPECT_EQ(added.rfind(std::string(kFixedPrefix) + "Format() ERROR \"%d\" ", 0), 0u) << added;
      EXPECT_GT(added.size(), std::string(kFixedPrefix).size() + 21);
      EXPECT_EQ(added.substr(added.size() - 2), "\r\n");
    } else {
      EXPECT_EQ(added, r.expected);
    }
    file = now;
  }
}

TEST_F(UnitLogTest, LevelsAboveThreeAreDropped) {
  OpenSharedLog();
  struct Row {
    int level;
    bool written;
  };
  // Level 3 is the last one written and 4 the first one dropped; a negative level counts as low
  // and is written.
  const Row rows[] = {{-1, true}, {0, true}, {3, true}, {4, false}, {100, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    const size_t before = ReadFile(GetLogFileName()).size();
    WriteLog("x", r.level);
    const size_t after = ReadFile(GetLogFileName()).size();
    // The 3 stands for "x" and CR LF, so a written entry adds 18 + 3 = 21 bytes. A dropped one
    // must not add even a prefix.
    EXPECT_EQ(after - before, r.written ? std::string(kFixedPrefix).size() + 3 : 0u);
  }
}

TEST_F(UnitLogTest, OpenCutsToTail) {
  // 1000 KB of numbered lines of 37 bytes: 1024000 is not a multiple of 37,
  // so the kept tail starts inside a line.
  std::string big;
  for (int i = 0; big.size() < 1000 * 1024; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "line %08d of the old log file....\r\n", i);
    big += line;
  }
  // The loop stops only once the text has reached the size, so the last line may run over; cutting
  // it back makes the size exactly 1024000 bytes.
  big.resize(1000 * 1024);
  struct Row {
    const char* name;
    bool exists;
    std::string content;
    int limit_kb;
    std::string kept;
  };
  // Limits are in KB of 1024 bytes and a file is cut only when it is larger. 2048 bytes with limit
  // 2 stay whole, while 1025 bytes with limit 1 lose just the first byte. With 1000 KB and limit
  // 600, the first 409600 bytes go and the last 614400 stay. A negative limit turns cutting off,
  // whereas 0 keeps nothing.
  const Row rows[] = {
      {"missing file is created empty", false, "", 600, ""},
      {"limit 0 empties", true, "abc\r\n", 0, ""},
      {"negative limit never cuts", true, big, -1, big},
      {"limit above size keeps all", true, "abc\r\n", 1, "abc\r\n"},
      {"size equal to the limit keeps all", true, big.substr(0, 2048), 2, big.substr(0, 2048)},
      {"one byte over the limit", true, big.substr(0, 1025), 1, big.substr(1, 1024)},
      {"1000 KB with 600 keeps the last 600 KB", true, big, 600, big.substr(big.size() - 600 * 1024)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = root_ + "/cut.log";
    // The rows share one path, so the file of the row before has to go; otherwise the missing-file
    // row would find old content.
    fs::remove(path);
    if (r.exists) WriteFile(path, r.content);
    TLogObject log;
    ASSERT_TRUE(log.Open(path, r.limit_kb, ""));
    // After opening, the start position equals the kept size: it marks where the entries of this
    // run begin.
    EXPECT_EQ(log.StartPosition(), static_cast<int64_t>(r.kept.size()));
    EXPECT_EQ(log.SizeLimit(), r.limit_kb);
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.size(), r.kept.size());
    EXPECT_TRUE(file == r.kept);
    // The next entry goes right after the kept bytes.
    log.WriteLine("new");
    EXPECT_EQ(ReadFile(path), r.kept + kFixedPrefix + "new\r\n");
  }
  EXPECT_NE(big.substr(big.size() - 600 * 1024, 4), "line");  // really mid-line
}

// A flood of entries within one run never grows the file past twice its
// limit: it rolls over to its newest limit bytes as at opening, and the
// newest entries are always there.
TEST_F(UnitLogTest, FloodKeepsTheSizeBoundWhileRunning) {
  const std::string path = root_ + "/flood.log";
  TLogObject log;
  ASSERT_TRUE(log.Open(path, 4, ""));
  // The limit in bytes times the roll-over factor. Between two roll-overs the file may lie
  // anywhere from the limit up to this bound.
  const int64_t bound = kLogRollOverFactor * 4 * 1024;
  const std::string entry(100, 'x');
  int64_t largest = 0;
  for (int i = 0; i < 2000; ++i) {  // about 240 KB written
    // The running number makes each entry different, so the check at the end can tell the newest
    // one from those before it.
    log.WriteLine(entry + std::to_string(i));
    // Measured after each write, because a roll-over shrinks the file again and the size at the
    // end would hide an earlier peak.
    largest = std::max<int64_t>(largest, static_cast<int64_t>(fs::file_size(path)));
  }
  EXPECT_LE(largest, bound);
  EXPECT_GT(largest, 4 * 1024);  // it did grow past the limit before rolling
  const std::string file = ReadFile(path);
  // A roll-over keeps the newest 4096 bytes and later entries only add to them, so a smaller file
  // would mean that too much was thrown away.
  EXPECT_GE(file.size(), 4u * 1024u);
  const std::string last = std::string(kFixedPrefix) + entry + "1999\r\n";
  ASSERT_GE(file.size(), last.size());
  EXPECT_EQ(file.substr(file.size() - last.size()), last);
  // Rolling over removes bytes from the front, so the start position must still lie within the
  // shortened file.
  EXPECT_LE(log.StartPosition(), static_cast<int64_t>(file.size()));
  // A log opened without a limit never rolls.
  TLogObject unbounded;
  ASSERT_TRUE(unbounded.Open(root_ + "/unbounded.log", -1, ""));
  for (int i = 0; i < 200; ++i) unbounded.WriteLine(entry);
  // Each entry takes 18 + 100 + 2 = 120 bytes, so 200 of them give exactly 24000 bytes if none is
  // lost.
  EXPECT_EQ(fs::file_size(root_ + "/unbounded.log"), 200u * (sizeof kFixedPrefix - 1 + entry.size() + 2));
}

TEST_F(UnitLogTest, FileModeIs0600) {
  struct Row {
    const char* name;
    bool exists;
    mode_t before;
  };
  const Row rows[] = {{"created", false, 0}, {"existing wider file", true, 0644}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = root_ + "/mode.log";
    fs::remove(path);
    if (r.exists) {
      WriteFile(path, "old\r\n");
      // The mode is set explicitly because the one a new file gets depends on the process's umask.
      ASSERT_EQ(chmod(path.c_str(), r.before), 0);
    }
    TLogObject log;
    ASSERT_TRUE(log.Open(path, 600, ""));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too. Opening an existing 0644 file has to narrow it to 0600, not just create new files that
    // way.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(UnitLogTest, OpenFailsAndWritesAreDropped) {
  TLogObject log;
  log.WriteLine("before open");  // no file: dropped
  // Opening creates a missing file but not a missing folder, and reports the failure by its
  // result. The object stays usable: later writes to it do nothing.
  EXPECT_FALSE(log.Open(root_ + "/no-such-folder/x.log", 600, ""));
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine("after failed open");
  EXPECT_FALSE(fs::exists(root_ + "/no-such-folder"));
  // Without a shared log nothing is written and nothing fails.
  WriteLog("no log");
  WriteLogHex("a", 1, "no log");
}

TEST_F(UnitLogTest, LinePrefixCanBeReplaced) {
  TLogObject log;
  // The limit in KB that an object has before its first opening; Open replaces it with the one
  // passed in.
  EXPECT_EQ(log.SizeLimit(), 300);
  // The prefix is a date format. Text in single quotes is copied as it is, which is how the blank
  // between date and entry gets in.
  ASSERT_TRUE(log.Open(root_ + "/p.log", 600, "yyyy'-'mm'-'dd' '"));
  log.WriteLine("x");
  // The object is opened again while still open. The first line survives because the file is far
  // below the limit, and the empty format leaves the one set before in force.
  ASSERT_TRUE(log.Open(root_ + "/p.log", 600, ""));  // empty keeps it
  log.WriteLine("y");
  EXPECT_EQ(ReadFile(root_ + "/p.log"), "2026-12-16 x\r\n2026-12-16 y\r\n");
}

TEST_F(UnitLogTest, SharedLogLifetime) {
  // These two references aren't added to log_refs_ because the test releases them itself.
  TLogObject* a = AcquireLog();
  TLogObject* b = AcquireLog();
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a->IsOpen());  // not opened by acquiring
  ASSERT_TRUE(a->Open(GetLogFileName(), 600, ""));
  // One of two users leaves, so the log stays open for the other and the next entry must still
  // arrive.
  ReleaseLog();
  WriteLog("still open");
  ReleaseLog();  // last user: freed and closed
  WriteLog("dropped");
  ReleaseLog();  // nothing without a log
  EXPECT_EQ(ReadFile(GetLogFileName()), std::string(kFixedPrefix) + "still open\r\n");
  TLogObject* c = AcquireLog();
  ++log_refs_;
  // After the last release a new acquisition starts with a closed log. The state is checked, not
  // the pointer, as a new object may get the old address.
  EXPECT_FALSE(c->IsOpen());
}

TEST_F(UnitLogTest, FirstLineOfRun) {
  const std::string line = GetLogStartLine();
  const std::string system = os_system_description();
  EXPECT_EQ(line.rfind(system + "; MAP=\"", 0), 0u) << line;
  const std::string version = FormatFileVersion(GetProgramFile());
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(v\.\d+\.\d+\.\d+\.\d+)"))) << version;
  // The system text differs between machines, so it is cut off by its length and only the rest is
  // matched against the pattern.
  EXPECT_TRUE(std::regex_match(line.substr(system.size()),
                               std::regex("; MAP=\"[^\"]+\"; " + std::string("v\\.[0-9.]+"))))
      << line;
  EXPECT_EQ(line.substr(line.size() - version.size()), version);
}

TEST_F(UnitLogTest, ThreadsDoNotInterleave) {
  OpenSharedLog();
  constexpr int kThreads = 8;
  constexpr int kEntries = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value: the loop changes it while the threads are already running.
    threads.emplace_back([t] {
      // Long entries make a torn write visible.
      const std::string body(200 + t * 50, static_cast<char>('a' + t));
      // The number counts up within one thread. The prefix and the rest must reach the file as one
      // piece even while the other threads write.
      for (int i = 0; i < kEntries; ++i) WriteLog(Format("T%d #%d ", t, i) + body);
    });
  }
  for (std::thread& th : threads) th.join();
  const std::vector<std::string> lines = SplitCrLf(ReadFile(GetLogFileName()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
  // The next entry number expected from each thread. Threads may mix in any order, but each one's
  // own entries must appear in the order written.
  std::vector<int> next(kThreads, 0);
  // Takes one digit for the thread and the letters a to h for the body, which fits 8 threads; a
  // larger kThreads needs a wider pattern.
  const std::regex shape(R"(\[16/12 15:55:14\]: T(\d) #(\d+) ([a-h]+))");
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l.substr(0, 80);
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
    // Length and letter both follow from the thread number: thread 0 writes 200 times a, thread 7
    // writes 550 times h. A body cut short or mixed with another thread's can't match.
    EXPECT_EQ(m[3].str(), std::string(200 + t * 50, static_cast<char>('a' + t)));
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEntries);
}

TEST_F(UnitLogTest, ExceptionEntry) {
  OpenSharedLog();
  TComponent form;
  form.SetName("Form1");
  TComponent* button = new TComponent(&form);  // owned by form
  button->SetName("Button1");
  struct Row {
    const char* name;
    TObject* sender;
    TLogSenderDescriber describer;
    std::string sender_line;  // empty: no sender line
  };
  // Without a describer the sender line gives just the class name. With one, the text it fills in
  // is used. If it throws, its message goes into the line and the exception entry is still
  // completed.
  const Row rows[] = {
      {"no sender", nullptr, nullptr, ""},
      {"plain object", button, nullptr, "try detect obj. classname=TComponent, "},
      {"control described by the window layer", button,
       [](TObject* s, std::string* text) {
         auto* c = dynamic_cast<TComponent*>(s);
         *text = "name=" + ComponentTag(c) + ", owner=" + OwnerChainText(c) + ", ";
         return true;
       },
       "try detect obj. name=TComponent(\"Button1\"), owner=TComponent(\"Form1\")<--|, "},
      {"describing fails", button,
       [](TObject*, std::string*) -> bool { throw Exception("no parent"); },
       "try detect obj.  no parent"},
  };
  // Matched against the whole line, so the stack line carries no time stamp: it continues the
  // entry above it. At least one address is required.
  const std::regex stack_line(R"(stackfs=(\$[0-9A-F]+ )+;)");
  // Digits may be grouped by the byte A0, the no-break space in Windows-1251, and the memory
  // figure has a decimal comma with three places.
  const std::regex process_line(
      R"(ProcessInfo: Mem Usage = [0-9\xA0]+,\d{3} Mb; Handles = [0-9\xA0]+; Thread Count = [0-9\xA0]+;)");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetLogSenderDescriber(r.describer);
    const size_t before = ReadFile(GetLogFileName()).size();
    LogException("AppException", Exception("boom"), r.sender);
    const std::vector<std::string> lines = SplitCrLf(ReadFile(GetLogFileName()).substr(before));
    // Message, stack and process information always make three lines; a sender adds one between
    // the stack and the process line.
    ASSERT_EQ(lines.size(), r.sender_line.empty() ? 3u : 4u);
    EXPECT_EQ(lines[0], std::string(kFixedPrefix) + "AppException boom");
    EXPECT_TRUE(std::regex_match(lines[1], stack_line)) << lines[1];
    if (!r.sender_line.empty()) {
      EXPECT_EQ(lines[2], kFixedPrefix + r.sender_line);
    }
    EXPECT_EQ(lines.back().rfind(kFixedPrefix, 0), 0u);
    EXPECT_TRUE(std::regex_match(lines.back().substr(sizeof kFixedPrefix - 1), process_line))
        << lines.back();
  }
}

TEST_F(UnitLogTest, OwnerChainAndClassName) {
  TComponent app;
  // Each component is owned by the one passed to its constructor, so app frees form and form frees
  // panel; the test deletes nothing.
  TComponent* form = new TComponent(&app);
  form->SetName("Form1");
  TComponent* panel = new TComponent(form);
  panel->SetName("Panel1");
  struct Row {
    const char* name;
    const TComponent* component;
    std::string chain;
  };
  // The chain lists owners only, not the component itself, and ends in a bar. For panel that is
  // app, which has no name, then Form1; for app only the bar is left.
  const Row rows[] = {
      {"no owner", &app, "|"},
      {"one owner", form, "TComponent(\"\")<--|"},
      {"two owners, outermost first", panel, "TComponent(\"\")<--TComponent(\"Form1\")<--|"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(OwnerChainText(r.component), r.chain);
  }
  TStringList list;
  EXPECT_EQ(ClassNameOf(&list), "TStringList");
  EXPECT_EQ(ComponentTag(panel), "TComponent(\"Panel1\")");
}

TEST_F(UnitLogTest, CallInstructionLength) {
  struct Row {
    const char* name;
    std::vector<unsigned char> before;  // the 8 bytes before the return address
    int length;
  };
  // The bytes end right at the return address, so the length is the distance from the opcode to
  // the end: E8 at index 3 gives 8 - 3 = 5. Opcode FF alone doesn't decide it, since the middle
  // three bits of the next byte choose the operation: D0 holds 2, a call, and E0 holds 4, a jump.
  const Row rows[] = {
      {"direct call", {0x90, 0x90, 0x90, 0xE8, 0x11, 0x22, 0x33, 0x44}, 5},
      {"indirect call through a register", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0}, 2},
      {"indirect call, 3 bytes", {0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x55, 0x08}, 3},
      {"indirect call, 6 bytes", {0x90, 0x90, 0xFF, 0x15, 0, 0, 0, 0}, 6},
      {"indirect call, 7 bytes", {0x90, 0xFF, 0x14, 0x25, 0, 0, 0, 0}, 7},
      {"jump through a register is not a call", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xE0}, 0},
      {"no call", {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned char code[16] = {};
    std::copy(r.before.begin(), r.before.end(), code);
    EXPECT_EQ(GetCallInstructionLength(reinterpret_cast<uintptr_t>(code + 8)), r.length);
  }
  // Addresses without readable code before them must give 0 and not crash. Eight bytes before 0
  // would even wrap around below zero.
  EXPECT_EQ(GetCallInstructionLength(0), 0);
  EXPECT_EQ(GetCallInstructionLength(8), 0);
  EXPECT_EQ(GetCallInstructionLength(4096 + 8), 0);  // the first page is never mapped
}

TEST_F(UnitLogTest, ViewerIsWokenOncePerArming) {
  TLogObject* log = OpenSharedLog();
  std::vector<std::pair<TLogWindowHandle, uint32_t>> posted;
  // Collects the messages instead of posting them. It refers to a local of this test, so it may
  // only be called while the test runs; teardown removes it.
  SetLogPostMessageHook([&posted](TLogWindowHandle w, uint32_t msg, uintptr_t wp, intptr_t lp) {
    EXPECT_EQ(wp, 0u);
    EXPECT_EQ(lp, 0);
    posted.emplace_back(w, msg);
    return true;
  });
  struct Row {
    const char* name;
    bool arm;
    TLogWindowHandle window;
    int writes;
    size_t posts;  // total so far
  };
  // The first write after arming posts one message and disarms, so three writes in a row still
  // post once. posts is a running total because the list isn't cleared between rows. With window 0
  // the write disarms but posts nothing, which leaves the total at 2.
  const Row rows[] = {
      {"not armed", false, 7, 2, 0},
      {"armed: a burst wakes once", true, 7, 3, 1},
      {"re-armed wakes again", true, 7, 1, 2},
      {"armed without a window disarms only", true, 0, 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The window is set before arming, so the first write after it already finds the window of
    // this row.
    log->SetViewerWindow(r.window);
    log->SetViewerArmed(r.arm);
    for (int i = 0; i < r.writes; ++i) WriteLog("w");
    EXPECT_EQ(posted.size(), r.posts);
    EXPECT_FALSE(log->ViewerArmed() && r.writes > 0);
  }
  for (const auto& p : posted) {
    EXPECT_EQ(p.first, 7u);
    EXPECT_EQ(p.second, kLogChangedMessage);
  }
}

}  // namespace
