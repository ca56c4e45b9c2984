// The walk that finishes an installation, on trees of real database files:
// indexes and compaction in every user folder, left-over temporary files,
// symbolic links, a database locked by another process, a damaged one, and
// root meeting other users' files.
#include "installer/FinalizeInstall.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/tests/db_fixture.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/localdb/tests/holder/holder_client.h"

namespace fs = std::filesystem;
using namespace kyvtest;

namespace {

// In the order Indexes returns them, sorted by name. Whole vectors are compared, so a further
// index or another order would fail the tests.
const std::vector<std::string> kMsgsIndexes = {"MSGS_DATE_INDEX", "MSGS_USER_INDEX"};

// Databases to be walked lie under "tree" in the test's own temporary folder; link targets and
// program output lie beside it, out of the walk's reach.
class FinalizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script folder must be set before MakeDatabase runs, since connecting to a new file
        // creates its tables from those scripts.
        UseSourceScripts();
        // The list of further files outlives a call and is shared by the whole process, so a name
        // set by one test would be walked in the next. It is emptied before and after each test.
        kyvinst::SetFurtherDataFiles({});
    }
    void TearDown() override { kyvinst::SetFurtherDataFiles({}); }

    TTempDir tmp{"kyvinst"};
    std::string Path(const std::string& rel) const { return tmp.File("tree/" + rel); }
};

}  // namespace

TEST_F(FinalizeTest, UserFoldersGetTheIndexesAndEveryListedFileIsCompacted)
{
    // Two user folders, each with a history, one with the task database
    // and one with a further data file of the installer's list; a database
    // of a name not in the list.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"1001/history.mdb", "SQL_HISTORY"}, {"1001/task.dat", TaskScriptResource()},
        {"1002/history.mdb", "SQL_HISTORY"}, {"1002/extra.db", "SQL_CATALOG"},
        {"1002/other.db", "SQL_CATALOG"}};
    for (const auto& f : files)
        MakeDatabase(Path(f.first), f.second);
    const std::string otherBytes = FileBytes(Path("1002/other.db"));
    kyvinst::SetFurtherDataFiles({"extra.db"});
    // The further names stand between the two fixed ones, so in a folder the history is handled
    // first and the task database last.
    EXPECT_EQ(kyvinst::FinalizeFileList(), (std::vector<std::string>{"history.mdb", "extra.db", "task.dat"}));

    // The first run meets histories without the two indexes, the second meets histories that have
    // them, and both must end in the same state.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::map<std::string, std::string> before;
        std::map<std::string, uintmax_t> size;
        for (const auto& f : files) {
            before[f.first] = Content(Path(f.first));
            size[f.first] = fs::file_size(Path(f.first));
        }
        kyvinst::TFinalizeReport report;
        ASSERT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), 0) << report.FailedFile << ": " << report.Reason;
        EXPECT_EQ(report.FilesDone, 4);
        for (const auto& f : files) {
            SCOPED_TRACE(f.first);
            EXPECT_EQ(Content(Path(f.first)), before[f.first]) << "every row is there, integrity ok";
            if (f.first == "1002/other.db") {
                EXPECT_EQ(FileBytes(Path(f.first)), otherBytes) << "not in the list: untouched";
                continue;
            }
            // Run 1 finds 100 rows kept of 400 and run 2 finds 200 kept of 500, so a compacted
            // file falls well below the limit: of 400000 bytes, fewer than 300000 may remain.
            EXPECT_LT(fs::file_size(Path(f.first)), size[f.first] * 3 / 4) << "compacted";
            EXPECT_FALSE(fs::exists(Path(f.first) + "~"));
        }
        for (const char* h : {"1001/history.mdb", "1002/history.mdb"})
            EXPECT_EQ(Indexes(Path(h), "MSGS"), kMsgsIndexes) << h;
        // Filled and emptied again: the second run has to compact again
        // (its index statements fail and are ignored).
        for (const auto& f : files)
            if (f.first != "1002/other.db")
                BloatAgain(Path(f.first), 1000 * run);
    }
    // Equal texts before and after would also hold for a file that was damaged all along, so the
    // integrity answer itself is read here, after the last refill.
    EXPECT_NE(Content(Path("1001/history.mdb")).find("integrity=ok"), std::string::npos);
}

TEST_F(FinalizeTest, LeftOverTemporaryFileIsDeletedFirst)
{
    tmp.Write("outside/target", "keep me");
    struct Row {
        const char* name;
        std::function<void(const std::string& temp)> make;
        bool compacted;
    };
    const Row rows[] = {
        {"a file", [&](const std::string& t) { std::ofstream(t) << "half a copy"; }, true},
        {"a symbolic link: removed, its target kept",
         [&](const std::string& t) { fs::create_symlink(tmp.File("outside/target"), t); }, true},
        {"a dangling symbolic link", [&](const std::string& t) { fs::create_symlink(tmp.File("nowhere"), t); }, true},
        {"a folder that cannot be deleted: nothing compacted",
         [&](const std::string& t) {
             // The file put inside matters: an empty folder could still be removed by a plain
             // delete, while one with contents makes the removal fail.
             fs::create_directories(t);
             std::ofstream(t + "/x") << "x";
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(tmp.File("tree"));
        MakeDatabase(Path("u/history.mdb"), "SQL_HISTORY");
        r.make(Path("u/history.mdb~"));
        const std::string bytes = FileBytes(Path("u/history.mdb"));
        kyvinst::TFinalizeReport report;
        const int result = kyvinst::FinalizeInstall(tmp.File("tree"), &report);
        if (r.compacted) {
            EXPECT_EQ(result, 0) << report.Reason;
            // symlink_status looks at the name itself. A plain exists would follow the link and
            // report a dangling one as absent although it was still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(Path("u/history.mdb~"))));
            EXPECT_LT(fs::file_size(Path("u/history.mdb")), bytes.size());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(report.FailedFile, Path("u/history.mdb"));
            EXPECT_NE(report.Reason.find("left-over"), std::string::npos) << report.Reason;
            // The size need not be equal: the indexes were built before the left-over folder
            // stopped the compaction, so the file may have grown.
            EXPECT_GE(fs::file_size(Path("u/history.mdb")), bytes.size()) << "not compacted";
            EXPECT_EQ(Indexes(Path("u/history.mdb"), "MSGS"), kMsgsIndexes) << "the indexes come first";
            EXPECT_TRUE(fs::exists(Path("u/history.mdb~/x")));
        }
        // Checked in every row: a copy written through the symbolic link, and not to a new file in
        // its place, would have replaced this text.
        EXPECT_EQ(FileBytes(tmp.File("outside/target")), "keep me");
    }
}

TEST_F(FinalizeTest, SymbolicLinksAreNeitherFollowedNorCompacted)
{
    // Outside the tree: a folder with a history and a lone history file.
    MakeDatabase(tmp.File("outside/dir/history.mdb"), "SQL_HISTORY");
    MakeDatabase(tmp.File("outside/file.mdb"), "SQL_HISTORY");
    const std::string dirBytes = FileBytes(tmp.File("outside/dir/history.mdb"));
    const std::string fileBytes = FileBytes(tmp.File("outside/file.mdb"));
    MakeDatabase(Path("real/history.mdb"), "SQL_HISTORY");
    fs::create_directory_symlink(tmp.File("outside/dir"), Path("linked"));
    fs::create_directories(Path("u"));
    fs::create_symlink(tmp.File("outside/file.mdb"), Path("u/history.mdb"));
    // Loops: a folder linking to the tree's top and to itself.
    fs::create_directory_symlink(tmp.File("tree"), Path("real/up"));
    // A link to itself cannot be resolved. Looking through it gives an error, which must not stop
    // the walk.
    fs::create_directory_symlink(Path("loop"), Path("loop"));

    kyvinst::TFinalizeReport report;
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), 0) << report.Reason;
    // Following real/up would meet real/history.mdb a second time, and following either link to
    // the outside would add a file, so each would raise the count above 1.
    EXPECT_EQ(report.FilesDone, 1) << "only real/history.mdb";
    EXPECT_EQ(FileBytes(tmp.File("outside/dir/history.mdb")), dirBytes);
    EXPECT_EQ(FileBytes(tmp.File("outside/file.mdb")), fileBytes);
    EXPECT_TRUE(fs::is_symlink(Path("u/history.mdb")));
    // Nor when the link is named directly.
    std::string reason;
    // The check for a regular file belongs to IndexAndCompactFile itself, so a caller that does
    // not come through the walk gets it as well.
    EXPECT_FALSE(kyvinst::IndexAndCompactFile(Path("u/history.mdb"), &reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_EQ(FileBytes(tmp.File("outside/file.mdb")), fileBytes);
    EXPECT_EQ(Indexes(Path("real/history.mdb"), "MSGS"), kMsgsIndexes);

    // The top folder itself may be given through a link.
    fs::create_directory_symlink(tmp.File("tree"), tmp.File("top-link"));
    // With the slash the system resolves the link to the folder. The report is used a second time,
    // and a count of 1, not 2, shows that it starts anew with each call.
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("top-link") + "/", &report), 0);
    EXPECT_EQ(report.FilesDone, 1);
}

TEST_F(FinalizeTest, NothingToDoForMissingFoldersAndPlainFiles)
{
    tmp.Write("plain", "text");
    // The empty text must not be taken as the current folder or the root. The plain file exists
    // but is no folder, which counts as nothing to do.
    for (const std::string& folder : {std::string(), tmp.File("missing"), tmp.File("missing/deeper/"),
                                      tmp.File("plain")}) {
        SCOPED_TRACE(folder);
        kyvinst::TFinalizeReport report;
        EXPECT_EQ(kyvinst::FinalizeInstall(folder, &report), 0);
        EXPECT_EQ(report.FilesDone, 0);
    }
    EXPECT_FALSE(fs::exists(tmp.File("missing")));
    EXPECT_EQ(kyvinst::FinalizeFolder(tmp.dir.string(), {}), 0);
}

TEST_F(FinalizeTest, DamagedDatabaseStopsTheWalkUntouched)
{
    // The names set the order: the walk goes a, b, c, so the damaged file has a finished folder
    // before it and an unvisited one after it.
    MakeDatabase(Path("a/history.mdb"), "SQL_HISTORY");
    tmp.Write("tree/b/history.mdb", std::string(8192, 'z'));
    MakeDatabase(Path("c/history.mdb"), "SQL_HISTORY");
    const std::string cBytes = FileBytes(Path("c/history.mdb"));
    kyvinst::TFinalizeReport report;
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), -1);
    EXPECT_EQ(report.FailedFile, Path("b/history.mdb"));
    EXPECT_NE(report.Reason.find("Unrecognized database format"), std::string::npos) << report.Reason;
    EXPECT_EQ(FileBytes(Path("b/history.mdb")), std::string(8192, 'z'));
    EXPECT_EQ(FileBytes(Path("c/history.mdb")), cBytes) << "folders after it are not visited";
    EXPECT_EQ(Indexes(Path("a/history.mdb"), "MSGS"), kMsgsIndexes) << "folders before it are done";
}

// A history locked by another process (a write transaction in progress)
// stops the walk there, through the library's function, through the
// exported function of libkyvinst.so and through kyvinst-finish alike.
TEST_F(FinalizeTest, LockedHistoryStopsTheWalkThere)
{
    MakeDatabase(Path("a/history.mdb"), "SQL_HISTORY");
    MakeDatabase(Path("b/history.mdb"), "SQL_HISTORY");
    MakeDatabase(Path("b/task.dat"), TaskScriptResource());
    MakeDatabase(Path("c/history.mdb"), "SQL_HISTORY");
    TDbHolder other(KYV_DB_HOLDER, Path("b/history.mdb"));
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(other.Command("begin"), "ok");
    // The insert makes the other process hold the write lock until the "commit" below; its row
    // stays uncommitted through the three attempts in between.
    ASSERT_EQ(other.Command("exec INSERT INTO MSGS (MSG_SER_ID, MSG_NUM_ID) VALUES (9, 9)"), "ok");
    const std::string after[] = {"b/task.dat", "c/history.mdb"};
    std::map<std::string, std::string> bytes;
    for (const std::string& f : after)
        bytes[f] = FileBytes(Path(f));
    // Read while the transaction is open, so the text holds the committed rows without the new
    // one. It must read the same after each attempt.
    const std::string lockedRows = Content(Path("b/history.mdb"));

    auto checkUntouched = [&] {
        for (const std::string& f : after)
            EXPECT_EQ(FileBytes(Path(f)), bytes[f]) << f << " comes after the locked file";
        EXPECT_EQ(Content(Path("b/history.mdb")), lockedRows);
    };

    kyvinst::TFinalizeReport report;
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), -1);
    EXPECT_EQ(report.FailedFile, Path("b/history.mdb"));
    EXPECT_NE(report.Reason.find("locked by another process"), std::string::npos) << report.Reason;
    EXPECT_EQ(report.FilesDone, 1);
    EXPECT_EQ(Indexes(Path("a/history.mdb"), "MSGS"), kMsgsIndexes);
    checkUntouched();

    {
        void* lib = dlopen(KYVINST_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto finalize = reinterpret_cast<int32_t (*)(const char*, int32_t)>(dlsym(lib, "FinalizeInstall"));
        ASSERT_NE(finalize, nullptr);
        EXPECT_EQ(finalize(tmp.File("tree").c_str(), 0), -1);
        dlclose(lib);
        checkUntouched();
    }

    fs::create_directories(tmp.File("out"));
    const TRun run = RunProgram({KYVINST_FINISH_PATH, tmp.File("tree")}, tmp.File("out"));
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find(Path("b/history.mdb")), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("locked by another process"), std::string::npos) << run.Err;
    checkUntouched();

    // Once the other process has committed, the walk goes through.
    ASSERT_EQ(other.Command("commit"), "ok");
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), 0) << report.Reason;
    EXPECT_EQ(report.FilesDone, 4);
    EXPECT_EQ(Indexes(Path("c/history.mdb"), "MSGS"), kMsgsIndexes);
    // MakeDatabase fills in the numbers 0 to 399 and keeps the multiples of 4, which are 100 rows;
    // the row committed by the other process makes 101.
    EXPECT_EQ(other.Command("count MSGS"), "ok 101");
}

// Run as root, a database of another user is not touched: no index, no
// compaction, no file of root's left beside it; the walk stops there.
TEST_F(FinalizeTest, RootLeavesOtherUsersDatabasesAlone)
{
    // Giving a file to another user takes root's rights, so without them the case cannot be set
    // up.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    MakeDatabase(Path("a/history.mdb"), "SQL_HISTORY");
    MakeDatabase(Path("b/history.mdb"), "SQL_HISTORY");
    // Ownership changes after both databases are made, and a stays root's own, so the walk gets
    // through a and meets the other user's file in b.
    ASSERT_EQ(chown(Path("b").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(Path("b/history.mdb").c_str(), 65534, 65534), 0);
    const std::string bytes = FileBytes(Path("b/history.mdb"));
    const std::vector<std::string> entries = Entries(Path("b"));
    kyvinst::TFinalizeReport report;
    EXPECT_EQ(kyvinst::FinalizeInstall(tmp.File("tree"), &report), -1);
    EXPECT_EQ(report.FailedFile, Path("b/history.mdb"));
    EXPECT_NE(report.Reason.find("owned by user 65534"), std::string::npos) << report.Reason;
    EXPECT_EQ(FileBytes(Path("b/history.mdb")), bytes);
    // The names are compared as well as the bytes, since a journal or a "~" copy beside the
    // database would leave its own bytes the same.
    EXPECT_EQ(Entries(Path("b")), entries);
    EXPECT_EQ(Indexes(Path("a/history.mdb"), "MSGS"), kMsgsIndexes);
}
