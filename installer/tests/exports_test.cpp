// libkyvinst.so as an installer meets it (three functions found by name and
// nothing else exported, no library of the GUI needed) and the command
// kyvinst-finish with its options and exit codes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "installer/IconGroups.h"
#include "installer/tests/db_fixture.h"
#include "platform/core/tests/temp_dir.h"

namespace fs = std::filesystem;
using namespace kyvtest;

namespace {

// The output of a shell command line.
std::string Output(const std::string& command)
{
    // A command that cannot be started gives an empty text, and the exit status from pclose is
    // dropped, so callers notice a failed command by the text it did not print.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(KyvinstLibraryTest, ExportsTheThreeFunctionsAndNothingElse)
{
    // RTLD_NOW binds the library's undefined symbols here, so one that cannot be found fails the
    // load with dlerror's text and not some later call.
    void* lib = dlopen(KYVINST_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto getResIco = reinterpret_cast<int32_t (*)(const char*, const char*)>(dlsym(lib, "GetResICO"));
    auto finalize = reinterpret_cast<int32_t (*)(const char*, int32_t)>(dlsym(lib, "FinalizeInstall"));
    auto removeSubs = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "RemoveForumSubscribeForAllUsers"));
    ASSERT_NE(getResIco, nullptr);
    ASSERT_NE(finalize, nullptr);
    ASSERT_NE(removeSubs, nullptr);
    // Positions count from 0, so the third group is at 2. The 0 expected below would also be the
    // first group's position, so this line is the one that proves the table is read.
    EXPECT_EQ(getResIco(TEST_MODULE_PATH, "THIRD"), 2);
    EXPECT_EQ(getResIco(TEST_MODULE_PATH, "nothing"), 0);
    EXPECT_EQ(getResIco("/nonexistent/module", "THIRD"), 0);
    EXPECT_EQ(getResIco(nullptr, nullptr), 0);
    EXPECT_EQ(finalize("/nonexistent/folder", 0), 0);
    // A null folder is passed on as an empty text, which the walk answers with 0 as it does a
    // missing folder.
    EXPECT_EQ(finalize(nullptr, 0), 0);
    EXPECT_EQ(removeSubs(0), 0);
    dlclose(lib);

    std::set<std::string> defined;
    std::istringstream nm(Output("nm -D --defined-only '" KYVINST_PATH "'"));
    // nm prints a line as address, kind and name, such as "0000000000001140 T GetResICO". The
    // third field goes into the set; a line with fewer fields leaves name empty and is skipped.
    for (std::string line; std::getline(nm, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        if (!name.empty())
            defined.insert(name);
    }
    EXPECT_EQ(defined, (std::set<std::string>{"FinalizeInstall", "GetResICO", "RemoveForumSubscribeForAllUsers"}));

    // Only the local database layer's libraries: nothing of the GUI.
    const std::string needed = Output("readelf -d '" KYVINST_PATH "'");
    // This match also proves that readelf printed something: on an empty text the loop below would
    // find none of the GUI names and pass.
    EXPECT_NE(needed.find("libsqlite3"), std::string::npos) << needed;
    for (const char* gui : {"Qt6Gui", "Qt6Widgets", "libX11", "libGL"})
        EXPECT_EQ(needed.find(gui), std::string::npos) << gui << "\n" << needed;
}

TEST(KyvinstFinishTest, UsageErrorsExitTwo)
{
    TTempDir tmp("finish");
    // Each case ends in Usage before the walk starts, so the folders named here are not changed.
    // "a,,b" fails at its empty middle name, "--files=.." before the folder after it is looked at,
    // and --icon-index needs exactly two texts after it, so one and three are both wrong.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--files"},
        {"--files", "a/b"},
        {"--files", "a,,b"},
        {"--files=..", tmp.dir.string()},
        {tmp.dir.string(), tmp.dir.string()},
        {"--icon-index", TEST_MODULE_PATH},
        {"--icon-index", TEST_MODULE_PATH, "A", "B"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{KYVINST_FINISH_PATH};
        argv.insert(argv.end(), c.begin(), c.end());
        SCOPED_TRACE(c.empty() ? "" : c[0] + (c.size() > 1 ? " " + c[1] : ""));
        const TRun run = RunProgram(argv, tmp.dir);
        // A 2 must come from the program itself: RunProgram gives 127 when the program cannot be
        // started and -1 when a signal ended it.
        EXPECT_EQ(run.Exit, 2) << run.Err;
        EXPECT_NE(run.Err.find("usage: kyvinst-finish"), std::string::npos) << run.Err;
    }
}

TEST(KyvinstFinishTest, IconIndexPrintsThePosition)
{
    TTempDir tmp("finish");
    struct Row {
        std::string module, name, want;
    };
    // "Fourth" and "fourth" differ in letter case alone, so the second is not found and prints 0.
    const Row rows[] = {
        {TEST_MODULE_PATH, "THIRD", "2\n"},
        {TEST_MODULE_PATH, "Fourth", "3\n"},
        {TEST_MODULE_PATH, "fourth", "0\n"},
        {tmp.File("missing"), "THIRD", "0\n"},
        {KYVCENTER_PATH, "ZZZ_NOTE_C0", ""},  // compared with the library's answer below
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.module + " " + r.name);
        const TRun run = RunProgram({KYVINST_FINISH_PATH, "--icon-index", r.module, r.name}, tmp.dir);
        EXPECT_EQ(run.Exit, 0) << run.Err;
        if (!r.want.empty())
            EXPECT_EQ(run.Out, r.want);
        else
            EXPECT_EQ(run.Out, std::to_string(kyvinst::GetResIcoIndex(r.module, r.name)) + "\n");
    }
}

TEST(KyvinstFinishTest, FinishesAFolderWithFurtherFiles)
{
    TTempDir tmp("finish");
    UseSourceScripts();
    // The program's output files go here, beside the tree and not in it, so the walk does not meet
    // them.
    fs::create_directories(tmp.File("out"));
    const std::string tree = tmp.File("tree");
    MakeDatabase(tree + "/1001/history.mdb", "SQL_HISTORY");
    MakeDatabase(tree + "/1001/task.dat", TaskScriptResource());
    MakeDatabase(tree + "/1001/notes.db", "SQL_CATALOG");
    MakeDatabase(tree + "/1001/book.db", "SQL_CATALOG");
    MakeDatabase(tree + "/1001/left.db", "SQL_CATALOG");
    std::map<std::string, uintmax_t> size;
    for (const char* f : {"history.mdb", "task.dat", "notes.db", "book.db", "left.db"})
        size[f] = fs::file_size(tree + "/1001/" + f);
    const std::string leftBytes = FileBytes(tree + "/1001/left.db");

    const TRun run = RunProgram({KYVINST_FINISH_PATH, "--files", "notes.db,book.db", tree}, tmp.File("out"));
    EXPECT_EQ(run.Exit, 0) << run.Err;
    // The four are history.mdb and task.dat from the fixed list plus the two names of --files;
    // left.db is in neither and must keep its bytes.
    EXPECT_NE(run.Out.find("4 database files"), std::string::npos) << run.Out;
    for (const char* f : {"history.mdb", "task.dat", "notes.db", "book.db"})
        EXPECT_LT(fs::file_size(tree + "/1001/" + f), size[f]) << f;
    EXPECT_EQ(FileBytes(tree + "/1001/left.db"), leftBytes);
    // MakeDatabase dropped both indexes, so finding them shows that this run built them.
    EXPECT_EQ(Indexes(tree + "/1001/history.mdb", "MSGS"),
              (std::vector<std::string>{"MSGS_DATE_INDEX", "MSGS_USER_INDEX"}));

    // A folder that does not exist: nothing done, exit 0.
    const TRun none = RunProgram({KYVINST_FINISH_PATH, "--files=notes.db", tmp.File("missing")}, tmp.File("out"));
    EXPECT_EQ(none.Exit, 0) << none.Err;
    EXPECT_NE(none.Out.find("0 database files"), std::string::npos) << none.Out;
    EXPECT_FALSE(fs::exists(tmp.File("missing")));
}

// Without a folder the user's data folder is finished.
TEST(KyvinstFinishTest, DefaultFolderIsTheUsersDataFolder)
{
    TTempDir tmp("finish");
    UseSourceScripts();
    fs::create_directories(tmp.File("out"));
    const std::string data = tmp.File("xdg/kyv-center");
    MakeDatabase(data + "/1001/history.mdb", "SQL_HISTORY");
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    const auto size = fs::file_size(data + "/1001/history.mdb");
    // The variable is set for the child process and leads GetDataFolder to the temporary tree, so
    // the run does not touch the data of whoever runs the tests.
    const TRun run = RunProgram({KYVINST_FINISH_PATH}, tmp.File("out"), {"XDG_DATA_HOME=" + tmp.File("xdg")});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("1 database files"), std::string::npos) << run.Out;
    EXPECT_LT(fs::file_size(data + "/1001/history.mdb"), size);
}
