/*
 * Checks how TIniFileEx reads and writes typed settings in an INI file, and what callers get when
 * that goes wrong: a default or false plus a log line, but no exception. Each test works in its
 * own temporary folder, and the fixture's hook collects the log lines in log. The typed Restore
 * and Store methods go through the virtual ReadString and WriteString, while object settings go
 * through a registered callback. The hook, the callback and the shared profile instance are
 * global, so the fixture resets them before and after each test.
 */
#include "SDK/UnitIniFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "platform/core/tests/run_unprivileged.h"

namespace {

// Two empty classes, needed for their names: the log lines expected below contain TTestPanel and
// TTestColorDialog, so renaming a class changes the text to match.
class TTestPanel : public TComponent {};
class TTestColorDialog : public TComponent {};

// A settings object whose raw reads and writes raise, as a descendant or a
// failing allocation might.
class TRaisingIni : public TIniFileEx {
public:
    using TIniFileEx::TIniFileEx;
    // The typed methods call this virtual, so the exception starts inside them and exercises their
    // own handling; the file is never reached.
    std::string ReadString(std::string_view, std::string_view, std::string_view) override
    {
        throw Exception("read boom");
    }
    bool WriteString(std::string_view, std::string_view, std::string_view) override
    {
        throw Exception("write boom");
    }
};

class UnitIniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kyv-inifile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/profile.ini";
        // The hook captures this, so TearDown has to remove it before the fixture is destroyed.
        SetIniFileExLogHook([this](const std::string& text) { log.push_back(text); });
        SetObjectSettingsProc(nullptr);
        FreeProfileIni();
    }
    void TearDown() override
    {
        FreeProfileIni();
        SetObjectSettingsProc(nullptr);
        SetIniFileExLogHook(nullptr);
        // A test may leave the folder read-only, and only root could delete entries from it then,
        // so write permission comes back first.
        std::string cmd = "chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static std::string Get(const std::string& file)
    {
        // A missing file reads as an empty string, not as an error.
        std::ifstream f(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static void Put(const std::string& file, const std::string& bytes)
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    static bool StartsWith(const std::string& s, const std::string& prefix)
    {
        return s.compare(0, prefix.size(), prefix) == 0;
    }

    std::string dir, path;
    std::vector<std::string> log;
};

TEST_F(UnitIniFileTest, MissingFileReadsDefaultsWithoutLogAndIsNotCreated)
{
    TIniFileEx ini(path);
    EXPECT_EQ(ini.RestoreIntSetting("Width", 100, ""), 100);
    EXPECT_TRUE(ini.RestoreBoolSetting("Visible", true));
    EXPECT_FALSE(ini.RestoreBoolSetting("Visible", false));
    std::string value = "stale";
    ini.RestoreStrSetting("Caption", "def", value);
    EXPECT_EQ(value, "def");
    EXPECT_EQ(ini.ReadString("", "Caption", "x"), "x");
    EXPECT_TRUE(log.empty());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(UnitIniFileTest, TypedReadsFromFileAndDefaultSection)
{
    // Big is one more than the largest 32-bit int, 2147483647. Empty has a key but no value, which
    // the string reads and the number reads below treat differently.
    Put(path, "[Options]\r\n"
              "Width=250\r\n"
              "Flag=1\r\n"
              "Off=0\r\n"
              "Two=2\r\n"
              "Text=hello\r\n"
              "Word=abc\r\n"
              "Junk=12x\r\n"
              "Big=2147483648\r\n"
              "Empty=\r\n"
              "[Form]\r\n"
              "Width=640\r\n"
              "[" + W("Окно") + "]\r\n" +
              W("Заголовок") + "=" + W("Привет, мир") + "\r\n");
    TIniFileEx ini(path);
    // The default -7 is stored nowhere in the file, so getting it proves a fallback. Junk=12x must
    // give -7, not 12: a number counts only when the whole value is one.
    struct IntRow {
        const char* name;
        std::string section, ident;
        int expect;
    } ints[] = {
        {"empty section is Options", "", "Width", 250},
        {"named section", "Form", "Width", 640},
        {"section any case", "form", "WIDTH", 640},
        {"missing key", "", "Height", -7},
        {"missing section", "Nope", "Width", -7},
        {"word is not a number", "", "Word", -7},
        {"trailing junk", "", "Junk", -7},
        {"past 32 bits", "", "Big", -7},
        {"empty value", "", "Empty", -7},
        {"boolean text as number", "", "Flag", 1},
    };
    for (const IntRow& r : ints) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ini.RestoreIntSetting(r.ident, -7, r.section), r.expect);
        // The base class's typed read honours the default section as well.
        EXPECT_EQ(ini.ReadInteger(r.section, r.ident, -7), r.expect);
    }
    // Where a key holds a number, def is the opposite of expect, so a default cannot pass for a
    // read. Two=2 must give true, so the read is more than a comparison with 1.
    struct BoolRow {
        const char* name;
        std::string ident;
        bool def, expect;
    } bools[] = {
        {"1", "Flag", false, true},
        {"0", "Off", true, false},
        {"other integer", "Two", false, true},
        {"missing, default true", "None", true, true},
        {"missing, default false", "None", false, false},
        {"not a number", "Word", true, true},
    };
    for (const BoolRow& r : bools) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ini.RestoreBoolSetting(r.ident, r.def), r.expect);
    }
    std::string value;
    ini.RestoreStrSetting("Text", "def", value);
    EXPECT_EQ(value, "hello");
    ini.RestoreStrSetting("Empty", "def", value);
    EXPECT_EQ(value, "");  // present but empty is not missing
    // The file has both names in another letter case, so matching has to ignore case for Cyrillic
    // letters too.
    ini.RestoreStrSetting(W("заголовок"), "def", value, W("ОКНО"));
    EXPECT_EQ(value, W("Привет, мир"));
    EXPECT_TRUE(log.empty());  // values that are not numbers are no failures
}

TEST_F(UnitIniFileTest, TypedWritesLandInFileAndReadBack)
{
    TIniFileEx ini(path);
    EXPECT_TRUE(ini.StoreIntSetting("Width", -300));
    EXPECT_TRUE(ini.StoreBoolSetting("Visible", true));
    EXPECT_TRUE(ini.StoreBoolSetting("Hidden", false));
    EXPECT_TRUE(ini.StoreStrSetting("Caption", W("Главное окно")));
    EXPECT_TRUE(ini.StoreIntSetting("Left", 2147483647, "Form"));
    EXPECT_TRUE(ini.StoreStrSetting(W("Ключ"), W("Значение ё"), W("Раздел")));
    // With an empty section this write must also land in [Options], at that section's end,
    // although [Form] and the Cyrillic section already follow it.
    EXPECT_TRUE(ini.WriteInteger("", "Top", 5));
    EXPECT_TRUE(ini.StoreIntSetting("Width", 40));  // replaced in place
    EXPECT_TRUE(log.empty());
    // Width was stored first as -300 and then as 40, yet keeps its place as the first key. One
    // blank line parts the sections, and lines end in CRLF.
    EXPECT_EQ(Get(path), "[Options]\r\n"
                         "Width=40\r\n"
                         "Visible=1\r\n"
                         "Hidden=0\r\n" +
                             W("Caption=Главное окно") + "\r\n"
                             "Top=5\r\n"
                             "\r\n"
                             "[Form]\r\n"
                             "Left=2147483647\r\n"
                             "\r\n"
                             "[" + W("Раздел") + "]\r\n" +
                             W("Ключ=Значение ё") + "\r\n");

    TIniFileEx again(path);
    EXPECT_EQ(again.RestoreIntSetting("Width", 0), 40);
    EXPECT_TRUE(again.RestoreBoolSetting("Visible", false));
    EXPECT_FALSE(again.RestoreBoolSetting("Hidden", true));
    EXPECT_EQ(again.RestoreIntSetting("Left", 0, "Form"), 2147483647);
    std::string value;
    again.RestoreStrSetting(W("КЛЮЧ"), "", value, W("раздел"));
    EXPECT_EQ(value, W("Значение ё"));
}

TEST_F(UnitIniFileTest, UnreadableFileGivesDefaultsAndLogsEachRead)
{
    // A folder cannot be read as a file even by root, so this fails the same way whoever runs the
    // tests.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder where the file should be
    TIniFileEx ini(path);
    EXPECT_EQ(ini.RestoreIntSetting("Width", 100, ""), 100);
    EXPECT_TRUE(ini.RestoreBoolSetting("Visible", true, "Form"));
    std::string value;
    ini.RestoreStrSetting(W("Имя"), W("Нет"), value);
    EXPECT_EQ(value, W("Нет"));
    ASSERT_EQ(log.size(), 3u);
    // An empty section appears in the log as Options, the section it stands for.
    const std::string expect[] = {
        "ReadString_err: sec=Options, id=Width ",
        "ReadString_err: sec=Form, id=Visible ",
        W("ReadString_err: sec=Options, id=Имя "),
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(StartsWith(log[i], expect[i])) << log[i];
        EXPECT_NE(log[i].find("profile.ini"), std::string::npos) << log[i];  // the reason
    }
}

// Each way a write can fail: it answers false, logs once and leaves the
// file as it was.
TEST_F(UnitIniFileTest, FailedWritesAreReportedAndLogged)
{
    // A line break would split one entry into two lines. A key with '=' is ambiguous: key Ключ=
    // with value v would be written as Ключ==v, which reads back as key Ключ with value =v when
    // split at the first '='.
    struct Row {
        const char* name;
        std::string file;
        std::string ident, value;
        std::string expect_log;
    } rows[] = {
        {"folder missing", dir + "/none/profile.ini", "Width", "1",
         "WriteString_err: sec=Options, id=Width "},
        {"value with a line break", path, "Caption", "a\r\nb",
         "WriteString_err: sec=Options, id=Caption "},
        {"Cyrillic key, key with '='", path, W("Ключ=") , "v",
         W("WriteString_err: sec=Options, id=Ключ= ")},
    };
    Put(path, "[Options]\r\nWidth=7\r\n");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        TIniFileEx ini(r.file);
        EXPECT_FALSE(ini.StoreStrSetting(r.ident, r.value));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(StartsWith(log[0], r.expect_log)) << log[0];
        EXPECT_GT(log[0].size(), r.expect_log.size());  // with the reason
    }
    EXPECT_EQ(Get(path), "[Options]\r\nWidth=7\r\n");

    // The typed writes report the same way.
    TIniFileEx nowhere(dir + "/none/profile.ini");
    log.clear();
    // Three different typed writes, yet each failure is logged under WriteString_err, because they
    // all end in WriteString.
    EXPECT_FALSE(nowhere.StoreIntSetting("Width", 5));
    EXPECT_FALSE(nowhere.StoreBoolSetting("Visible", true, "Form"));
    EXPECT_FALSE(nowhere.WriteBool("", "Hidden", false));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(StartsWith(log[0], "WriteString_err: sec=Options, id=Width "));
    EXPECT_TRUE(StartsWith(log[1], "WriteString_err: sec=Form, id=Visible "));
    EXPECT_TRUE(StartsWith(log[2], "WriteString_err: sec=Options, id=Hidden "));
}

TEST_F(UnitIniFileTest, WriteIntoReadOnlyFolderFailsAndKeepsFile)
{
    const std::string original = "[Options]\r\nWidth=7\r\n";
    Put(path, original);
    // mkdtemp makes the folder 0700. With 0555 another user can enter it but nobody except root
    // can add or replace entries, and 0644 keeps the file readable for the child.
    chmod(path.c_str(), 0644);
    chmod(dir.c_str(), 0555);
    // Root ignores folder permissions, so the write runs in a child that
    // gives up root first.
    int code = RunUnprivileged([&] {
        // The child collects its own lines and reports by exit code alone, since its memory and
        // test failures do not reach the parent. Codes 4 to 7 tell which step went wrong.
        std::vector<std::string> entries;
        SetIniFileExLogHook([&entries](const std::string& text) { entries.push_back(text); });
        TIniFileEx ini(path);
        if (ini.RestoreIntSetting("Width", 0) != 7 || !entries.empty())
            return 4;
        if (ini.StoreIntSetting("Width", 8))
            return 5;  // counted as written
        if (entries.size() != 1 ||
            !StartsWith(entries[0], "WriteString_err: sec=Options, id=Width ") ||
            entries[0].find("profile.ini") == std::string::npos)
            return 6;
        // After the failed write the same object must still read 7, so the rejected 8 may not
        // linger in memory.
        return ini.RestoreIntSetting("Width", 0) == 7 ? 0 : 7;
    });
    EXPECT_EQ(code, 0);
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(Get(path), original);
}

TEST_F(UnitIniFileTest, ExceptionsOnTheWayAreLoggedNeverRaised)
{
    TRaisingIni ini(path);
    std::string value = "stale";
    struct Row {
        const char* name;
        std::function<bool()> call;  // true when the answer is the safe one
        std::string expect_log;
    } rows[] = {
        {"RestoreBoolSetting", [&] { return ini.RestoreBoolSetting("Flag", true) == true; },
         "RestoreBoolSetting_err: Flag read boom"},
        {"RestoreIntSetting", [&] { return ini.RestoreIntSetting("Width", 100) == 100; },
         "RestoreIntSetting_err: Width read boom"},
        {"RestoreStrSetting",
         [&] {
             // This method answers through value, which starts as stale, so the default must be
             // written even though the read raised.
             ini.RestoreStrSetting("Caption", "def", value);
             return value == "def";
         },
         "RestoreStrSetting_err: Caption read boom"},
        {"StoreBoolSetting True", [&] { return !ini.StoreBoolSetting("Flag", true); },
         "StoreBoolSetting_err: Flag=True write boom"},
        {"StoreBoolSetting False", [&] { return !ini.StoreBoolSetting("Flag", false); },
         "StoreBoolSetting_err: Flag=False write boom"},
        {"StoreIntSetting", [&] { return !ini.StoreIntSetting("Width", -5); },
         "StoreIntSetting_err: Width=-5 write boom"},
        {"StoreStrSetting", [&] { return !ini.StoreStrSetting(W("Имя"), W("Пётр")); },
         W("StoreStrSetting_err: Имя=Пётр write boom")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        bool safe = false;
        EXPECT_NO_THROW(safe = r.call());
        EXPECT_TRUE(safe);
        ASSERT_EQ(log.size(), 1u);
        // The whole line is compared here, not just its start. Booleans are logged as True and
        // False although the file stores 1 and 0, and a failed store logs both key and value.
        EXPECT_EQ(log[0], r.expect_log);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(UnitIniFileTest, ObjectSettingsGoThroughTheCallback)
{
    TTestPanel panel;
    TTestColorDialog dialog;
    std::vector<std::string> calls;
    TIniFileEx ini(path);
    // store picks the direction. A registered callback answers true for panel and false for
    // another component; with no callback, or one that raises, the result is false as well.
    struct Row {
        const char* name;
        bool callback;      // a callback is registered
        bool raises;        // it raises
        TComponent* component;
        bool store;
        bool expect;
        std::string expect_log;
    } rows[] = {
        {"no callback, store", false, false, &panel, true, false,
         "StoreObjectSettings_err: TTestPanel TIniFileEx.StoreObjectSettings failed TTestPanel"},
        {"no callback, restore", false, false, &panel, false, false,
         "RestoreObjectSettings_err: TTestPanel TIniFileEx.ReStoreObjectSettings failed "
         "TTestPanel"},
        {"unknown class, store", true, false, &dialog, true, false,
         "StoreObjectSettings_err: TTestColorDialog TIniFileEx.StoreObjectSettings failed "
         "TTestColorDialog"},
        {"known class, store", true, false, &panel, true, true, ""},
        {"known class, restore", true, false, &panel, false, true, ""},
        {"callback raises", true, true, &panel, false, false,
         "RestoreObjectSettings_err: TTestPanel no layout"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        calls.clear();
        // The callback holds references to locals of this test, so it may not be called once the
        // test has returned; raises is copied into it.
        if (r.callback)
            SetObjectSettingsProc([&calls, &panel, raises = r.raises](
                                      TComponent* c, const std::string& name, bool store) {
                calls.push_back(name + (store ? ":store" : ":restore"));
                if (raises)
                    throw Exception("no layout");
                return c == &panel;
            });
        else
            SetObjectSettingsProc(nullptr);
        bool done = r.store ? ini.StoreObjectSettings(r.component, "MainPanel")
                            : ini.ReStoreObjectSettings(r.component, "MainPanel");
        EXPECT_EQ(done, r.expect);
        if (r.callback) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], std::string("MainPanel") + (r.store ? ":store" : ":restore"));
        }
        if (r.expect_log.empty()) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_EQ(log.size(), 1u);
            // The texts must match exactly, including RestoreObjectSettings in the prefix and
            // ReStoreObjectSettings after it. When the callback raises, its message takes the
            // place of the failed text.
            EXPECT_EQ(log[0], r.expect_log);
        }
    }
}

TEST_F(UnitIniFileTest, SharedInstanceLivesWhileReferenced)
{
    const std::string first = dir + "/1/profile.ini", second = dir + "/2/profile.ini";
    ASSERT_EQ(mkdir((dir + "/1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/2").c_str(), 0700), 0);

    // Must leave the count at zero, not below, or the first reference taken next would not read 1.
    RemoveRefProfileIni();  // without an instance: nothing
    SetProfileIniPath(first);
    TIniFileEx* a = AddRefProfileIni();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(a->FileName(), first);
    TIniFileEx* b = AddRefProfileIni();
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->RefCount(), 2);

    // A user change while a reference is held: the old file stays in use.
    SetProfileIniPath(second);
    RemoveRefProfileIni();
    EXPECT_EQ(a->RefCount(), 1);  // taken twice, released once: alive
    {
        // The guard takes the count from 1 to 2 and gives it back at the end of the scope. The
        // second path is already set, but Width=1 still goes to the first file.
        TProfileIniRef ref;
        EXPECT_EQ(&*ref, a);
        EXPECT_EQ(ref->RefCount(), 2);
        EXPECT_TRUE(ref->StoreIntSetting("Width", 1));
    }
    EXPECT_EQ(a->RefCount(), 1);
    RemoveRefProfileIni();  // the last reference frees it

    // From here on a and b point to a freed object. The count was back at zero, so this guard
    // creates a new instance, which picks up the second path.
    TProfileIniRef now;
    EXPECT_EQ(now->RefCount(), 1);
    EXPECT_EQ(now->FileName(), second);
    EXPECT_TRUE(now->StoreIntSetting("Width", 2));
    EXPECT_EQ(Get(first), "[Options]\r\nWidth=1\r\n");
    EXPECT_EQ(Get(second), "[Options]\r\nWidth=2\r\n");
}

TEST_F(UnitIniFileTest, ProfileFileNames)
{
    // Plain string work, so the paths need not exist. With a profile, file replaces the part after
    // the last slash: /data/10000/profile.ini and history.mdb give /data/10000/history.mdb.
    // Without one, the name comes back unchanged.
    struct Row {
        const char* name;
        std::string profile, file, expect;
    } rows[] = {
        {"no profile yet, empty name", "", "", ""},
        {"no profile yet, a file", "", "history.mdb", "history.mdb"},
        {"empty name is the profile", "/data/10000/profile.ini", "", "/data/10000/profile.ini"},
        {"file beside the profile", "/data/10000/profile.ini", "history.mdb",
         "/data/10000/history.mdb"},
        {"Cyrillic folder", W("/данные/42/profile.ini"), W("история.mdb"),
         W("/данные/42/история.mdb")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetProfileIniPath(r.profile);
        EXPECT_EQ(GetProfileIniPath(), r.profile);
        EXPECT_EQ(GetProfileFileName(r.file), r.expect);
    }
    // Freeing also forgets the path, which is why SetUp's call leaves each test without a profile.
    FreeProfileIni();
    EXPECT_EQ(GetProfileIniPath(), "");
}

TEST_F(UnitIniFileTest, ProfileInCyrillicFolderAndReadProfileBool)
{
    const std::string folder = dir + "/" + W("Пользователь");
    // The profile path is given in CP1251 but the folder on disk is named in UTF-8, so the test
    // converts wherever it touches the file system itself.
    ASSERT_EQ(mkdir(cp1251_to_utf8(folder).c_str(), 0700), 0);
    SetProfileIniPath(folder + "/profile.ini");
    EXPECT_TRUE(ReadProfileBool("Sound", true));
    EXPECT_FALSE(ReadProfileBool("Sound", false));
    {
        TProfileIniRef ini;
        EXPECT_TRUE(ini->StoreBoolSetting("Sound", false, W("Звуки")));
    }
    EXPECT_EQ(Get(cp1251_to_utf8(folder) + "/profile.ini"), "[" + W("Звуки") + "]\r\nSound=0\r\n");
    // The default is true, so false can only come from the stored 0, found although the section is
    // in lower case here.
    EXPECT_FALSE(ReadProfileBool("Sound", true, W("звуки")));
    // Each call released its reference: a new one starts from 1.
    TProfileIniRef ini;
    EXPECT_EQ(ini->RefCount(), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(UnitIniFileTest, ColorDialogColorsThroughProfile)
{
    SetProfileIniPath(path);
    TTestColorDialog dialog;
    TTestPanel panel;
    EXPECT_FALSE(StoreColorDialogColors(&dialog, "Colors"));  // no callback
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(StartsWith(log[0], "StoreObjectSettings_err: TTestColorDialog "));

    // Keeps the dialog's colours under the key Custom, in a section called name. Another component
    // is refused before the file is touched.
    SetObjectSettingsProc([&dialog](TComponent* c, const std::string& name, bool store) {
        if (c != &dialog)
            return false;
        TProfileIniRef ini;  // the callback takes its own reference
        if (store)
            return ini->StoreStrSetting("Custom", "FFAA00", name);
        std::string v;
        ini->RestoreStrSetting("Custom", "", v, name);
        // True only if the stored text came back. Before the first store the key is missing, v
        // becomes empty and the restore fails.
        return v == "FFAA00";
    });
    log.clear();
    EXPECT_FALSE(RestoreColorDialogColors(&dialog, "Colors"));  // nothing stored yet
    EXPECT_TRUE(StoreColorDialogColors(&dialog, "Colors"));
    EXPECT_TRUE(RestoreColorDialogColors(&dialog, "Colors"));
    EXPECT_FALSE(StoreColorDialogColors(&panel, "Colors"));
    EXPECT_EQ(Get(path), "[Colors]\r\nCustom=FFAA00\r\n");
    // Only the early restore and the panel store log; the two calls that succeed stay silent.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(StartsWith(log[0], "RestoreObjectSettings_err: TTestColorDialog "));
    EXPECT_TRUE(StartsWith(log[1], "StoreObjectSettings_err: TTestPanel "));
    TProfileIniRef ini;
    EXPECT_EQ(ini->RefCount(), 1);  // every call released what it took
}

TEST_F(UnitIniFileTest, WithoutHookFailuresGoToStderrAsUtf8)
{
    SetIniFileExLogHook(nullptr);
    TIniFileEx ini(dir + "/none/profile.ini");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ini.StoreStrSetting(W("Имя"), "x"));
    std::string err = testing::internal::GetCapturedStderr();
    // The key went in through W() but is searched for as a plain UTF-8 literal, so the text has to
    // be converted on its way out.
    EXPECT_NE(err.find("WriteString_err: sec=Options, id=Имя "), std::string::npos) << err;
    EXPECT_TRUE(log.empty());
}

}  // namespace
