/*
 * Runs TIniFile against a real file in a temporary folder that the fixture makes before each test
 * and removes after it. Put and Get move raw bytes past the class, so a test can lay down an exact
 * layout and see precisely what a write left on disk. The tests cover lookup and parsing first,
 * then edits that must keep the rest of the file, refused input, failing writes and parallel
 * writers. Results are read back through the same object, a second one or the raw bytes, depending
 * on whether memory or disk is in question.
 */
#include "platform/core/inifile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/core/tests/run_unprivileged.h"

namespace {

// "T3", "k12": a prefix and a number.
std::string Numbered(const char* prefix, int n)
{
    return std::string(prefix).append(std::to_string(n));
}

class IniFileTest : public ::testing::Test {
protected:
    // Only names profile.ini and does not create it: a test that needs content calls Put first,
    // and the test of new files relies on its absence.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/initestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/profile.ini";
    }
    void TearDown() override
    {
        // One test leaves the folder at 0555, where a user other than root could not remove the
        // file inside; write access has to come back before rm runs.
        chmod(dir.c_str(), 0700);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Replaces the whole file. The stream closes on return, which flushes the bytes before a
    // TIniFile reads them.
    void Put(const std::string& bytes)
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    // Gives "" for a missing file as well as for an empty one, so a test that cares about the
    // difference has to ask with access().
    std::string Get() const
    {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string dir, path;
};

TEST_F(IniFileTest, ReadsWithProfileRules)
{
    // A file that does not exist reads as an empty one: the caller's default comes back.
    TIniFile missing(dir + "/none.ini");
    EXPECT_EQ(missing.ReadString("S", "k", "def"), "def");
    EXPECT_EQ(missing.ReadInteger("S", "k", 7), 7);

    // One line per parsing rule. "Key" and "key" are the same name, as are [Main] and [main], so
    // the later ones test that the first match wins.
    Put("top=outside\r\n"
        "[Main]\r\n"
        "  Key = value with blanks  \r\n"
        "key=second\r\n"
        "Quoted=\"  in quotes  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "; Comment=no\r\n"
        "NoEquals\r\n"
        "Eq=a=b\r\n"
        "[main]\r\n"
        "Other=from second section\r\n"
        " [ " + W("Раздел") + " ] \r\n" +
        W("Ключ") + "=" + W("Значение") + "\r\n");
    TIniFile ini(path);
    // A lookup that finds nothing must yield "def". That keeps it apart from "Empty=", which is
    // found and yields "".
    struct Row {
        const char* name;
        std::string section, key, expect;
    } rows[] = {
        {"missing section", "Nope", "Key", "def"},
        {"missing key", "Main", "Nope", "def"},
        {"key before any section", "", "top", "def"},
        {"trimmed, first of two", "Main", "Key", "value with blanks"},
        {"other case", "MAIN", "KEY", "value with blanks"},
        {"double quotes removed, inner blanks kept", "Main", "Quoted", "  in quotes  "},
        {"single quotes removed", "Main", "Single", "x"},
        {"unbalanced quote kept", "Main", "Half", "\"open"},
        {"empty value is not the default", "Main", "Empty", ""},
        {"comment line", "Main", "; Comment", "def"},
        {"line without '='", "Main", "NoEquals", "def"},
        {"'=' in value", "Main", "Eq", "a=b"},
        {"second section of same name unseen", "Main", "Other", "def"},
        {"Cyrillic names any case", W("РАЗДЕЛ"), W("ключ"), W("Значение")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ini.ReadString(r.section, r.key, "def"), r.expect);
    }
    TStringList keys;
    ini.ReadSection("main", keys);
    // Names come as spelled in the file and a repeated key is listed again, but the comment, the
    // line without '=' and the keys of the second [main] are left out.
    EXPECT_EQ(keys.CommaText(), "Key,key,Quoted,Single,Half,Empty,Eq");
    ini.ReadSections(keys);
    // The list held seven keys before this call, so a count of 2 also shows that the old items are
    // replaced. The repeated [main] adds no third name.
    EXPECT_EQ(keys.Count(), 2);
    EXPECT_EQ(keys[0], "Main");
    ini.ReadSectionValues(W("Раздел"), keys);
    EXPECT_EQ(keys.Text(), W("Ключ=Значение\r\n"));
    EXPECT_TRUE(ini.SectionExists("MAIN"));
    EXPECT_FALSE(ini.SectionExists("Nope"));
    EXPECT_TRUE(ini.ValueExists("Main", "empty"));
    EXPECT_FALSE(ini.ValueExists("Main", "NoEquals"));
}

TEST_F(IniFileTest, IntegersAndBooleans)
{
    Put("[N]\r\n");
    TIniFile ini(path);
    // The default -5 is the value of none of these texts, so getting it back means the text was
    // refused. Hex is taken as a 32-bit pattern, which makes 0XFFFFFFFF -1, while the decimal
    // 2147483648 is out of range. The minimum is written as a subtraction because 2147483648 alone
    // does not fit an int.
    struct Row {
        const char* name;
        std::string text;
        int expect;
    } rows[] = {
        {"empty", "", -5},
        {"zero", "0", 0},
        {"decimal", "42", 42},
        {"negative", "-17", -17},
        {"max", "2147483647", 2147483647},
        {"past max", "2147483648", -5},
        {"min", "-2147483648", -2147483647 - 1},
        {"hex 0x", "0x1F", 31},
        {"hex 0X all bits", "0XFFFFFFFF", -1},
        {"hex past 32 bits", "0x100000000", -5},
        {"bare 0x", "0x", -5},
        {"dollar hex", "$10", 16},
        {"trailing junk", "12abc", -5},
        {"inner blank", "1 2", -5},
        {"word", "yes", -5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(ini.WriteString("N", "v", r.text));
        EXPECT_EQ(ini.ReadInteger("N", "v", -5), r.expect);
    }
    ASSERT_TRUE(ini.WriteInteger("N", "i", -300));
    EXPECT_EQ(ini.ReadString("N", "i", ""), "-300");
    ASSERT_TRUE(ini.WriteBool("N", "b", true));
    EXPECT_EQ(ini.ReadString("N", "b", ""), "1");
    // Here and below the default is the opposite of the stored value, so falling back to it cannot
    // pass for a correct read.
    EXPECT_TRUE(ini.ReadBool("N", "b", false));
    ASSERT_TRUE(ini.WriteBool("N", "b", false));
    EXPECT_EQ(ini.ReadString("N", "b", ""), "0");
    EXPECT_FALSE(ini.ReadBool("N", "b", true));
    EXPECT_TRUE(ini.ReadBool("N", "missing", true));
}

TEST_F(IniFileTest, WritesKeepLayoutAndBytes)
{
    std::string original = "; " + W("настройки") + "\r\n"
                           "[A]\r\n"
                           "x=1\r\n"
                           "\r\n"
                           "[B]\r\n"
                           "y=" + W("да") + "\r\n";
    Put(original);
    TIniFile ini(path);
    // The names differ from the file in case only. They must match the existing line, and the
    // file's own spelling "x" stays even after the value changes.
    ASSERT_TRUE(ini.WriteString("a", "X", "1"));  // same value still succeeds
    EXPECT_EQ(Get(), original);
    ASSERT_TRUE(ini.WriteString("a", "X", "2"));  // replaced in place
    ASSERT_TRUE(ini.WriteString("A", "z", "3"));  // added before the blank line
    ASSERT_TRUE(ini.WriteString(W("Новый"), W("ключ"), W("значение")));  // new section at end
    EXPECT_EQ(Get(), "; " + W("настройки") + "\r\n"
                     "[A]\r\n"
                     "x=2\r\n"
                     "z=3\r\n"
                     "\r\n"
                     "[B]\r\n"
                     "y=" + W("да") + "\r\n"
                     "\r\n"
                     "[" + W("Новый") + "]\r\n" +
                     W("ключ") + "=" + W("значение") + "\r\n");
    // Deleting what is not there counts as success: the state asked for already holds.
    ASSERT_TRUE(ini.DeleteKey("A", "x"));
    ASSERT_TRUE(ini.DeleteKey("A", "absent"));
    ASSERT_TRUE(ini.EraseSection("b"));
    ASSERT_TRUE(ini.EraseSection("absent"));
    EXPECT_EQ(ini.ReadString("A", "x", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("B", "y", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("A", "z", ""), "3");
    EXPECT_TRUE(ini.UpdateFile());

    // Another object's writes are seen.
    TIniFile other(path);
    // The other object's write follows a read of the same key that gave "3", so an answer kept in
    // memory from that read would fail here.
    ASSERT_TRUE(other.WriteString("A", "z", "4"));
    EXPECT_EQ(ini.ReadString("A", "z", ""), "4");
}

TEST_F(IniFileTest, NewFileIsPrivateAndBadInputRefused)
{
    TIniFile ini(path);
    // Each of these would read back as something else if written. Key "a=b" with value "v" gives
    // the line "a=b=v", which is key "a" with value "b=v"; "[k" would start a section, and a line
    // break would spill into a second line.
    struct Row {
        const char* name;
        std::string section, key, value;
    } rows[] = {
        {"empty key", "S", "", "v"},
        {"blank key", "S", "  ", "v"},
        {"line break in value", "S", "k", "a\r\nb"},
        {"LF in key", "S", "k\n", "v"},
        {"'=' in key", "S", "a=b", "v"},
        {"']' in section", "S]", "k", "v"},
        {"key looks like a section", "S", "[k", "v"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(ini.WriteString(r.section, r.key, r.value));
        EXPECT_FALSE(ini.LastError().empty());
        EXPECT_NE(access(path.c_str(), F_OK), 0);  // nothing written
    }
    ASSERT_TRUE(ini.WriteString("S", "k", "v"));
    // The first section of a new file gets no blank line before it, unlike one appended to
    // existing content.
    EXPECT_EQ(Get(), "[S]\r\nk=v\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod(path.c_str(), 0640);
    // The value has to differ from the stored "v": an unchanged one needs no write and would prove
    // nothing about the mode.
    ASSERT_TRUE(ini.WriteString("S", "k", "w"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a rewrite keeps the mode
}

TEST_F(IniFileTest, FailedWriteReportedAndFileUnchanged)
{
    std::string original = "[S]\r\nk=old\r\n";
    Put(original);
    // The child may run as another user: 0644 lets it read the file, and 0555 lets it enter the
    // folder, which mkdtemp made 0700, but not create anything in it.
    chmod(path.c_str(), 0644);
    chmod(dir.c_str(), 0555);
    // Root ignores folder permissions, so the write runs in a child that
    // gives up root first.
    int code = RunUnprivileged([&] {
        // A failed expectation in the child would not reach the parent, so the outcome travels as
        // an exit code: 4 for a wrong first read, 5 for a wrong write result, 0 for success.
        TIniFile ini(path);
        if (ini.ReadString("S", "k", "") != "old")
            return 4;
        bool wrote = ini.WriteString("S", "k", "new");
        bool same = ini.WriteString("S", "k", "old");  // unchanged: no write needed
        // LastError is read after the unchanged write, so that success must not wipe the text of
        // the earlier failure.
        bool failed = !wrote && !ini.LastError().empty() && same;
        return failed && ini.ReadString("S", "k", "") == "old" ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Get(), original);

    TIniFile nowhere(dir + "/no/such/folder/x.ini");
    EXPECT_FALSE(nowhere.WriteString("S", "k", "v"));
    EXPECT_NE(nowhere.LastError().find("x.ini"), std::string::npos);
    EXPECT_EQ(nowhere.ReadString("S", "k", "def"), "def");
}

TEST_F(IniFileTest, ConcurrentWritesOnOneObjectAllLand)
{
    // All threads share this object but each fills its own section. If two writers overlapped in
    // reading and rewriting the file, one would drop the other's key and a count below would fall
    // short of 25.
    TIniFile ini(path);
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ini, t] {
            for (int k = 0; k < kKeys; ++k)
                ini.WriteInteger(Numbered("T", t), Numbered("k", k), t * 100 + k);
        });
    for (std::thread& th : threads)
        th.join();
    // A new object has to take everything from the disk, so the check does not rest on what the
    // shared object remembers.
    TIniFile fresh(path);
    for (int t = 0; t < kThreads; ++t) {
        TStringList keys;
        fresh.ReadSection(Numbered("T", t), keys);
        ASSERT_EQ(keys.Count(), kKeys);
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(fresh.ReadInteger(Numbered("T", t), Numbered("k", k), -1),
                      t * 100 + k);
    }
}

}  // namespace
