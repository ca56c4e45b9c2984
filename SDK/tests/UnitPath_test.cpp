/*
 * Checks the helpers for command line, folders, message numbers, dates, hex text and stored
 * passwords, mostly by tables of inputs and expected results. The fixture gives each test a
 * temporary folder and points XDG_DATA_HOME into it, so the default data folder doesn't land in
 * the user's home. Command line, clock, time zone bias and machine identifier source are
 * process-wide; tests replace them and teardown resets them. Outputs are often preset to odd
 * values such as "keep", 77 or 99, so that one left untouched can be told from one set to empty or
 * zero. Expected Cyrillic text goes through W because the strings under test are Windows-1251, not
 * UTF-8.
 */
#include "SDK/UnitPath.h"

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh temporary folder per test, removed afterwards.
class UnitPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kyv-unitpath-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Ends in a slash, so the tests can append names directly.
    root_ = tmpl + "/";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    had_xdg_ = xdg != nullptr;
    // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (xdg) saved_xdg_ = xdg;
    setenv("XDG_DATA_HOME", (root_ + "share").c_str(), 1);
  }
  void TearDown() override {
    SetCommandLineParams({});
    SetMachineIdSourceForTests("");
    SetTimeZoneBiasSourceForTests(nullptr);
    SetClockForTests(nullptr, nullptr);
    // An unset variable and an empty one are different, so the flag decides whether to restore the
    // old value or to remove the variable.
    if (had_xdg_) setenv("XDG_DATA_HOME", saved_xdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
  bool had_xdg_ = false;
  std::string saved_xdg_;
};

TEST_F(UnitPathTest, CmdLineOption) {
  struct Row {
    const char* name;
    std::vector<std::string> params;  // after the program name
    const char* option;
    bool ok;
    std::string value;
  };
  // A parameter must be longer than the option text, whose trailing blank counts for the length
  // but isn't matched. "-DBPATH " has 8 characters, so "-DBPATHx" with 8 is too short and
  // "-DBPATH=x" with 9 gives x, whereas "-EMAIL" has no blank and accepts a single character after
  // it. One = after the name is dropped. If no parameter matches, the value stays as it was; if
  // the last match is too short, it is emptied.
  const Row rows[] = {
      {"no parameters", {}, "-DBPATH ", false, "keep"},
      {"no match", {"-INIPATH=/x"}, "-DBPATH ", false, "keep"},
      {"with =", {"-DBPATH=/data"}, "-DBPATH ", true, "/data"},
      {"without =, any case", {"-dbpath/data/"}, "-DBPATH ", true, "/data/"},
      {"only = is too short", {"-DBPATH="}, "-DBPATH ", false, ""},
      {"one char after name is too short", {"-DBPATHx"}, "-DBPATH ", false, ""},
      {"two chars after name", {"-DBPATH=x"}, "-DBPATH ", true, "x"},
      {"last decides, bare", {"-DBPATH=/a/", "-DBPATH"}, "-DBPATH ", false, ""},
      {"last decides, value", {"-DBPATH=/a/", "-DBPATH=/b/"}, "-DBPATH ", true, "/b/"},
      {"one = removed", {"-DBPATH==/x"}, "-DBPATH ", true, "=/x"},
      {"email one char", {"-EMAILx"}, "-EMAIL", true, "x"},
      {"email bare", {"-EMAIL"}, "-EMAIL", false, ""},
      {"email value", {"-email=a@b.c"}, "-EMAIL", true, "a@b.c"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The first element stands for the program, and the search starts after it.
    std::vector<std::string> params = {"/usr/bin/kyvcenter"};
    params.insert(params.end(), r.params.begin(), r.params.end());
    SetCommandLineParams(params);
    std::string value = "keep";
    EXPECT_EQ(GetCmdLineOption(r.option, &value), r.ok);
    EXPECT_EQ(value, r.value);
  }
  // The program's own name is never a parameter.
  SetCommandLineParams({"-DBPATH=/p"});
  std::string value = "keep";
  EXPECT_FALSE(GetCmdLineOption("-DBPATH ", &value));
  EXPECT_EQ(value, "keep");
}

TEST_F(UnitPathTest, SwitchAndCommandLineText) {
  struct Row {
    const char* name;
    std::vector<std::string> params;
    bool has;
    std::string text;
  };
  // A switch must be the whole parameter, apart from letter case and blanks around it. The text
  // joins the parameters unchanged, with a blank after each one including the last, which is why "
  // -SupportMail " ends in two.
  const Row rows[] = {
      {"program only", {"prog"}, false, ""},
      {"program name is not a switch", {"-SUPPORTMAIL"}, false, ""},
      {"lower case", {"prog", "-supportmail"}, true, "-supportmail "},
      {"blanks around", {"prog", " -SupportMail "}, true, " -SupportMail  "},
      {"with a value is another parameter", {"prog", "-SUPPORTMAIL=1"}, false, "-SUPPORTMAIL=1 "},
      {"among others", {"prog", "a", "-SUPPORTMAIL", "b c"}, true, "a -SUPPORTMAIL b c "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetCommandLineParams(r.params);
    EXPECT_EQ(HasCmdLineSwitch("-SUPPORTMAIL"), r.has);
    EXPECT_EQ(GetCommandLineText(), r.text);
  }
  const char* argv[] = {"prog", "-DBPATH=/\xd0\xb4"};  // UTF-8 "д"
  // This entry point takes the raw arguments in UTF-8 and converts them, so the two bytes of the
  // letter become one in the stored text.
  SetCommandLine(2, argv);
  EXPECT_EQ(GetCommandLineText(), "-DBPATH=/" + W("д") + " ");
}

TEST_F(UnitPathTest, DataFolderAndIniFile) {
  const std::string data = root_ + "data";
  const std::string cfg = root_ + "cfg";
  ASSERT_TRUE(fs::create_directory(data));
  ASSERT_TRUE(fs::create_directory(cfg));
  // The fallback folder below XDG_DATA_HOME, used when no data folder is given or the given one
  // doesn't exist.
  const std::string user = root_ + "share/kyv-center/";
  struct Row {
    const char* name;
    std::vector<std::string> params;
    std::string folder;
    std::string ini;
  };
  // The ini file goes to its own folder only if that exists, and otherwise follows the data
  // folder. A given folder isn't created when missing: "none" leads to the fallback. A later bare
  // -DBPATH cancels an earlier one that had a value.
  const Row rows[] = {
      {"nothing given", {}, user, user + "kyv-center.ini"},
      {"existing folder gets a slash", {"-DBPATH=" + data}, data + "/", data + "/kyv-center.ini"},
      {"no =", {"-DBPATH" + data + "/"}, data + "/", data + "/kyv-center.ini"},
      {"missing folder falls back", {"-DBPATH=" + root_ + "none"}, user, user + "kyv-center.ini"},
      {"last bare option decides", {"-DBPATH=" + data, "-DBPATH"}, user, user + "kyv-center.ini"},
      {"ini folder", {"-DBPATH=" + data, "-INIPATH=" + cfg}, data + "/", cfg + "/kyv-center.ini"},
      {"missing ini folder", {"-DBPATH=" + data, "-INIPATH=" + root_ + "none"}, data + "/",
       data + "/kyv-center.ini"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> params = {"prog"};
    params.insert(params.end(), r.params.begin(), r.params.end());
    SetCommandLineParams(params);
    EXPECT_EQ(GetDataFolder(), r.folder);
    EXPECT_EQ(GetIniFilePath(), r.ini);
  }
  struct stat st;
  // The test never creates this folder or its parent, so asking for the data folder must have made
  // both. Its mode lets in the owner alone.
  ASSERT_EQ(stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UnitPathTest, TrailingSlashAndFolderAccess) {
  // An empty path stays empty, because adding a slash would turn it into the root folder. Despite
  // the name, the separator added is a forward slash.
  EXPECT_EQ(AddTrailingBackslash(""), "");
  EXPECT_EQ(AddTrailingBackslash("a"), "a/");
  EXPECT_EQ(AddTrailingBackslash("a/"), "a/");

  std::string error = "none";
  // Access is tested by really writing a file called temp.$$$ in the folder and deleting it
  // afterwards. On success the error text isn't touched.
  EXPECT_TRUE(CheckFolderAccess(root_, &error));
  EXPECT_EQ(error, "none");
  EXPECT_FALSE(fs::exists(root_ + "temp.$$$"));

  // A file left from before is appended to and still removed.
  std::ofstream(root_ + "temp.$$$") << "old\n";
  EXPECT_TRUE(CheckFolderAccess(root_, &error));
  EXPECT_FALSE(fs::exists(root_ + "temp.$$$"));

  // A folder that doesn't exist is reported with the same message as one without write permission.
  EXPECT_FALSE(CheckFolderAccess(root_ + "none/", &error));
  EXPECT_EQ(error, W("У Вас нет прав на запись в файл"));
}

TEST_F(UnitPathTest, MsgNumbers) {
  struct Row {
    uint32_t id;
    uint32_t number;
    const char* text;
  };
  // The letters count in base 26 with digits from A = 1 to Z = 26 and no zero, so id 0 has no
  // letters at all. 52 is 1 * 26 + 26, hence AZ, and 703 is 1 * 676 + 1 * 26 + 1, hence AAA. Each
  // row is checked in both directions.
  const Row rows[] = {
      {0, 0, "0"},    {0, 15, "15"},  {1, 15, "A15"},     {26, 1, "Z1"},
      {27, 3, "AA3"}, {52, 0, "AZ0"}, {703, 7, "AAA7"},   {18278, 9, "ZZZ9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(FormatMsgNumber(r.id, r.number), r.text);
    uint32_t id = 99, number = 99;
    ParseMsgNumber(r.text, &id, &number);
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(number, r.number);
  }
  struct ParseRow {
    std::string text;
    uint32_t id;
    uint32_t number;
  };
  // One leading number sign is skipped and a second one spoils the text. Capital letters are read
  // first, then digits, and reading stops at what doesn't fit: AB12 gives 1 * 26 + 2 = 28 and 12,
  // A1B2 gives 1 and 1. Missing parts are 0, and both outputs are always written.
  const ParseRow parse_rows[] = {
      {"", 0, 0},          {W("№AB12"), 28, 12}, {"12", 0, 12},       {"AB", 28, 0},
      {"ab12", 0, 0},      {"A1B2", 1, 1},       {W("№№A1"), 0, 0},  {W("№"), 0, 0},
  };
  for (const ParseRow& r : parse_rows) {
    SCOPED_TRACE(r.text);
    uint32_t id = 99, number = 99;
    ParseMsgNumber(r.text, &id, &number);
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(number, r.number);
  }
  // Goes through the steps from one letter to two, at 26 and 27, and from two to three, at 702 and
  // 703, where a system without a zero digit easily slips by one.
  for (uint32_t id = 1; id <= 1000; ++id) {
    uint32_t back = 0, number = 0;
    ParseMsgNumber(FormatMsgNumber(id, 5), &back, &number);
    ASSERT_EQ(back, id);
  }
}

TEST_F(UnitPathTest, BiasDays) {
  struct Row {
    int minutes;
    int hours;
  };
  // Minutes are cut to whole hours towards zero before they become days: -330 is five and a half
  // hours but counts as -5, and 59 as 0.
  const Row rows[] = {{0, 0},   {59, 0},   {-59, 0},  {60, 1},   {-180, -3},
                      {-330, -5}, {330, 5}, {-345, -5}, {720, 12}, {-840, -14}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.minutes);
    EXPECT_DOUBLE_EQ(TimeZoneBiasDays(r.minutes), r.hours / 24.0);
  }
}

TEST_F(UnitPathTest, CachedBiasRereadAfterTenMinutes) {
  int64_t tick = 5000;
  int reads = 0;
  int minutes = -180;
  SetClockForTests([&] { return tick; }, nullptr);
  // Both sources refer to the locals, so each row can move the time and the bias without
  // installing them again.
  SetTimeZoneBiasSourceForTests([&] {
    ++reads;
    return minutes;
  });
  struct Row {
    const char* name;
    int64_t advance_ms;
    int set_minutes;
    int reads;
    int64_t utc_of_local_10800;
  };
  // The result is local time plus the bias in seconds, so -180 turns 10800 into 0. The first read
  // is at tick 5000; after 1000 and 599000 more exactly 600000 ms have passed and the old bias
  // still holds, although the source already says -300. One more millisecond forces a new read,
  // and from then the ten minutes count anew.
  const Row rows[] = {
      {"first read", 0, -180, 1, 0},
      {"kept", 1000, -300, 1, 0},
      {"kept at exactly ten minutes", 599000, -300, 1, 0},
      {"read again past ten minutes", 1, -300, 2, 10800 - 5 * 3600},
      {"half hour dropped", 600001, -330, 3, 10800 - 5 * 3600},
      {"west of Greenwich", 600001, 240, 4, 10800 + 4 * 3600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tick += r.advance_ms;
    minutes = r.set_minutes;
    // Has to come before the check of reads, because the conversion itself triggers the read.
    EXPECT_EQ(LocalUnixToUtc(10800), r.utc_of_local_10800);
    EXPECT_EQ(reads, r.reads);
  }
}

TEST_F(UnitPathTest, LocalAndUtcDateTimes) {
  SetTimeZoneBiasSourceForTests([] { return -180; });  // three hours east
  // 2024-03-10 12:00:00 UTC.
  const uint32_t utc = 1710072000;
  // The bias is what has to be added to local time to reach UTC, so -180 minutes means that local
  // time is three hours ahead.
  const TDateTime local = UtcUnixToLocalDateTime(utc);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", local), "2024-03-10 15:00:00");
  EXPECT_EQ(LocalDateTimeToUtcUnix(local), utc);
  EXPECT_EQ(UtcUnixToLocalDateTime(0), EncodeTime(3, 0, 0, 0) + kUnixDateDelta);
  // Local midnight on the first Unix day is 21:00 UTC of the day before, so the result is below
  // zero.
  EXPECT_EQ(LocalDateTimeToUtcUnix(kUnixDateDelta), -3 * 3600);
}

TEST_F(UnitPathTest, ShortDateTime) {
  // Now: 2024-03-10 09:30.
  const TDateTime now = EncodeDate(2024, 3, 10) + EncodeTime(9, 30, 0, 0);
  SetClockForTests(nullptr, [now] { return now; });
  struct Row {
    const char* name;
    TDateTime value;
    std::string text;
  };
  // Calendar days decide, not elapsed hours: midnight of the day before is 33.5 hours back but
  // still counts as yesterday, and 23:59 today shows only the time although it lies ahead. Other
  // days in the current year show day and month, and another year adds its last two digits. Date
  // and time are then separated by two blanks.
  const Row rows[] = {
      {"today, midnight", EncodeDate(2024, 3, 10), "00:00"},
      {"today, later", EncodeDate(2024, 3, 10) + EncodeTime(23, 59, 0, 0), "23:59"},
      {"yesterday, last minute", EncodeDate(2024, 3, 9) + EncodeTime(23, 59, 0, 0),
       W("Вчера 23:59")},
      {"yesterday, midnight", EncodeDate(2024, 3, 9), W("Вчера 00:00")},
      {"two days ago", EncodeDate(2024, 3, 8) + EncodeTime(7, 5, 0, 0), "08.03  07:05"},
      {"first of the year", EncodeDate(2024, 1, 1), "01.01  00:00"},
      {"last year", EncodeDate(2023, 12, 31) + EncodeTime(18, 0, 0, 0), "31.12.23  18:00"},
      {"tomorrow, same year", EncodeDate(2024, 3, 11) + EncodeTime(1, 2, 0, 0), "11.03  01:02"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FormatShortDateTime(r.value), r.text);
  }
}

TEST_F(UnitPathTest, IntPair) {
  struct Row {
    const char* text;
    bool ok;
    int a;
    int b;
  };
  // Exactly one colon with a whole number on each side is accepted; a sign or a leading blank is
  // allowed, and both numbers must fit 32 bits. The lowest one is written as a subtraction because
  // 2147483648 isn't an int literal.
  const Row rows[] = {
      {"", false, 0, 0},        {":", false, 0, 0},           {"1:2", true, 1, 2},
      {"-3:+4", true, -3, 4},   {" 5:6", true, 5, 6},         {"10:", false, 0, 0},
      {":1", false, 0, 0},      {"a:1", false, 0, 0},         {"12", false, 0, 0},
      {"1:2:3", false, 0, 0},   {"2147483647:-2147483648", true, 2147483647, -2147483647 - 1},
      {"2147483648:0", false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    int a = 77, b = 77;
    if (r.ok) {
      ParseIntPair(r.text, &a, &b);
      EXPECT_EQ(a, r.a);
      EXPECT_EQ(b, r.b);
    } else {
      EXPECT_THROW(ParseIntPair(r.text, &a, &b), EConvertError);
      // Neither output changes on failure, even for "10:", where the first half is a valid number,
      // so the values must be stored only after both have been converted.
      EXPECT_EQ(a, 77);
      EXPECT_EQ(b, 77);
    }
  }
}

TEST_F(UnitPathTest, HexText) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string hex;
  };
  // The length is given for the text with a zero byte, which would otherwise end the literal at
  // once.
  const Row rows[] = {
      {"empty", "", ""},
      {"nul and high", std::string("\0\xff\x0a", 3), "00FF0A"},
      {"text", "AB", "4142"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StrToHexText(r.bytes), r.hex);
    EXPECT_EQ(HexTextToStr(r.hex), r.bytes);
  }
  EXPECT_EQ(HexTextToStr("4a4B"), "JK");
  EXPECT_EQ(HexTextToStr("414"), "A");  // last single digit ignored
  EXPECT_EQ(HexTextToStr("4"), "");
  // Bad input doesn't throw: the returned string is an error text quoting the whole source. Blanks
  // between digits aren't skipped, so they count as bad input too.
  EXPECT_EQ(HexTextToStr("4G"), "Convert Error. Source=\"4G\"");
  EXPECT_EQ(HexTextToStr("41 2"), "Convert Error. Source=\"41 2\"");

  TGuidBytes g{};
  // 17 is 11 in hex, so the bytes run 00, 11, 22 up to FF, and a byte that is missing or out of
  // place is easy to spot.
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 17);
  const std::string hex = GuidToHex(g);
  EXPECT_EQ(hex, "00112233445566778899AABBCCDDEEFF");
  struct GuidRow {
    const char* name;
    std::string text;
    int count;
  };
  // The result is the number of bytes decoded before the first pair that isn't hex, at most 16.
  // "0011zz33" gives 2 and nothing after the bad pair is used; an odd last digit is left out and
  // surplus text is ignored.
  const GuidRow guid_rows[] = {
      {"empty", "", 0},
      {"stops at a bad pair", "0011zz33", 2},
      {"odd digit left", "001", 1},
      {"exactly 16", hex, 16},
      {"more than 16", hex + "ABCD", 16},
  };
  for (const GuidRow& r : guid_rows) {
    SCOPED_TRACE(r.name);
    TGuidBytes out{};
    EXPECT_EQ(HexToGuid(r.text, &out), r.count);
    for (int i = 0; i < r.count; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], g[static_cast<size_t>(i)]);
  }
}

TEST_F(UnitPathTest, MachineIdAndScramble) {
  const std::string file = root_ + "machine-id";
  std::ofstream(file) << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
  SetMachineIdSourceForTests(file);
  // The identifier uses the first eight hex digits of the file as one number, written in decimal,
  // filled up with zero bytes to 16 and then repeated, which makes 32 bytes.
  std::string half = std::to_string(0x3d1219c7u);
  half.resize(16, '\0');
  const std::string id = GetMachineId();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id, half + half);

  const std::string text = "password";
  const std::string once = ScrambleWithMachineId(text);
  ASSERT_EQ(once.size(), 32u);
  EXPECT_EQ(once[0], static_cast<char>('p' ^ id[0]));
  // Scrambling is an exclusive or with the identifier, so doing it twice restores the text. Text
  // under 32 bytes is first filled up with zero bytes, which stay: 8 characters come back with 24
  // zeros behind them.
  EXPECT_EQ(ScrambleWithMachineId(once), text + std::string(24, '\0'));
  const std::string longer(40, 'z');
  const std::string l = ScrambleWithMachineId(longer);
  ASSERT_EQ(l.size(), 40u);
  // Only the first 32 bytes are changed; the identifier isn't repeated over longer text, so the
  // last 8 of 40 remain readable.
  EXPECT_EQ(l.substr(32), std::string(8, 'z'));
  EXPECT_EQ(ScrambleWithMachineId(l), longer);
  EXPECT_EQ(ScrambleWithMachineId(""), id);

  struct Row {
    const char* name;
    std::string content;  // nullopt-like: "<missing>" means no file
    std::string code;
  };
  // The code at the end of the message tells the cases apart: the system's error number if the
  // file can't be opened, and -1 if it opens but its content isn't usable.
  const Row rows[] = {
      {"missing file", "<missing>", std::to_string(ENOENT)},
      {"empty", "", "-1"},
      {"too short", "3d1219c7\n", "-1"},
      {"not hex", "3d1219c7c4c5404aaa1f6d2a48adfdzz\n", "-1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = root_ + "id-" + r.name;
    if (r.content != "<missing>") std::ofstream(path) << r.content;
    SetMachineIdSourceForTests(path);
    try {
      GetMachineId();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), W("Не удалось получить информацию. Ошибка ") + r.code);
    }
  }
}

TEST_F(UnitPathTest, StoredPasswordsRoundTripAndOldValuesAreRead) {
  setenv("KYV_PROTECT_DIR", (root_ + "protect").c_str(), 1);
  const std::string id_file = root_ + "machine-id";
  std::ofstream(id_file) << "3d1219c7c4c5404aaa1f6d2a48adfd01\n";
  SetMachineIdSourceForTests(id_file);
  const std::string password("\x01secret\x00pass\xff\x7f word", 18);
  // Encoding expects text that is already scrambled, while decoding returns the plain password.
  // The two aren't exact opposites, and a caller must scramble before encoding but not unscramble
  // after decoding.
  const std::string scrambled = ScrambleWithMachineId(password);
  // Written now: protected; the plain password comes back (with the
  // machine identifier's zero padding after it).
  const std::string stored = EncodeStoredPassword(scrambled);
  // The leading mark tells a protected value from one that is only scrambled, which is how
  // decoding can accept both kinds.
  EXPECT_EQ(stored.rfind("prot1:", 0), 0u);
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_EQ(DecodeStoredPassword(stored).substr(0, password.size()), password);
  // Written by an older version: only scrambled.
  EXPECT_EQ(DecodeStoredPassword(scrambled).substr(0, password.size()), password);
  // Teardown doesn't know this variable, so the test removes it itself.
  unsetenv("KYV_PROTECT_DIR");
}

TEST_F(UnitPathTest, WebAddressesAndVersions) {
  EXPECT_EQ(GetPlatformsUrlValue(), "");
  SetMarketSiteUrl("https://example.org/");
  EXPECT_EQ(GetMarketSiteUrl(""), "https://example.org/");
  EXPECT_EQ(GetMarketSiteUrl("other"), "");
  // The address is process-wide and teardown doesn't clear it, so it is emptied here for the tests
  // that follow.
  SetMarketSiteUrl("");

  // A missing file and a file without version information both count as version zero; neither is
  // an error.
  EXPECT_EQ(FormatFileVersion(root_ + "none"), "v.0.0.0.0");
  std::ofstream(root_ + "plain") << "x";
  const TFileVersion v = GetFileVersionParts(root_ + "plain");
  EXPECT_EQ(v.Major + v.Minor + v.Release + v.Build, 0);
  EXPECT_FALSE(GetProgramFile().empty());
  // The folder holds the program file and ends in a separator.
  const std::string dir = GetProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // parent_path of a path that ends in a slash just drops the slash, so both sides name the
  // program's folder.
  EXPECT_EQ(fs::path(GetProgramFile()).parent_path(), fs::path(dir).parent_path());
}

}  // namespace
