// Compaction in place: the file shrinks and keeps its rows, indexes and
// text order; a failure at any write leaves the original content; another
// process's write lock makes it fail after the short wait; another process
// that has the file open goes on working with it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/localdb/localdb.h"
#include "platform/localdb/tests/holder/holder_client.h"

namespace fs = std::filesystem;
using namespace localdb;

namespace {

// A table with text in our case-insensitive order and an index over it:
// the rebuilt index must use the same order as the client's connections.
const char* kScript =
    "CREATE TABLE Items (ID COUNTER, Name VARCHAR(255), Body LONGBINARY, Kind BYTE);\n"
    "CREATE INDEX ItemsName ON Items (Name);\n"
    "CREATE INDEX ItemsKind ON Items (Kind);\n";

// Fills the file and deletes most of it again, so that VACUUM has pages to
// give back.
void MakeBloated(const std::string& path, int rows) {
    LocalDb db;
    db.Create(path, kScript);
    db.BeginUpdate();
    const char* names[] = {"ёлка", "Ёж", "ЯБЛОКО", "яблоко", "Apple", "абв", "АБВ", "жук"};
    for (int i = 0; i < rows; ++i)
        db.Execute("INSERT INTO Items (Name, Body, Kind) VALUES (?, ?, ?)",
                   {W(names[i % 8]) + std::to_string(i), TBlob{std::string(300 + i % 7, char('a' + i % 26))}, i % 5});
    db.EndUpdate(true);
    db.Execute("DELETE FROM Items WHERE ID % 3 <> 0");
}

// Everything a reader can see of the file: the schema, every row, the
// answer of an indexed Cyrillic look-up and the integrity check under our
// collation (which compares each index with its table).
std::string Content(const std::string& path) {
    LocalDb db;
    db.Open(path);
    std::string out = "integrity=" + db.Pragma("integrity_check") + "\n";
    for (TDbResult r = db.Query("SELECT type, name, sql FROM sqlite_master ORDER BY name"); !r.Eof(); r.Next())
        out += r.Field(0).AsString() + " " + r.Field(1).AsString() + " " + r.Field(2).AsString() + "\n";
    for (TDbResult r = db.Query("SELECT ID, Name, Body, Kind FROM Items ORDER BY ID"); !r.Eof(); r.Next())
        out += r.Field(0).AsString() + "|" + r.Field(1).AsString() + "|" +
               std::to_string(std::hash<std::string>{}(r.Field(2).AsString())) + "|" + r.Field(3).AsString() + "\n";
    for (TDbResult r = db.Query("SELECT ID FROM Items INDEXED BY ItemsName WHERE Name = ? ORDER BY ID",
                                {W("яблоко") + "2"});
         !r.Eof(); r.Next())
        out += "found " + r.Field(0).AsString() + "\n";
    return out;
}

void CopyDb(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        fs::remove(to + suffix, ec);
        if (fs::exists(from + suffix)) fs::copy_file(from + suffix, to + suffix);
    }
}

// ---- a VFS that fails the Nth write, truncate or sync ----
//
// It wraps the system's VFS and counts every call that changes a file (of
// the database, its log and the temporary files VACUUM makes). Armed with
// N, the Nth call fails with an I/O error; persistent, every call from the
// Nth on fails.

struct TFaultyFile {
    sqlite3_file base;
    sqlite3_file* real;  // the wrapped file, right behind this struct
};

struct TFaults {
    sqlite3_vfs* real = nullptr;
    int failAt = 0;  // 0: off
    bool persistent = false;
    int calls = 0;
    bool fired = false;
};
TFaults gFaults;

bool Fault() {
    if (gFaults.failAt <= 0) return false;
    ++gFaults.calls;
    if (gFaults.calls == gFaults.failAt || (gFaults.persistent && gFaults.calls > gFaults.failAt)) {
        gFaults.fired = true;
        return true;
    }
    return false;
}

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<TFaultyFile*>(f)->real; }

int FClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int FRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int FWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return Fault() ? SQLITE_IOERR_WRITE : Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int FTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Fault() ? SQLITE_IOERR_TRUNCATE : Real(f)->pMethods->xTruncate(Real(f), size);
}
int FSync(sqlite3_file* f, int flags) {
    return Fault() ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags);
}
int FFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int FLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int FUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int FCheckReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int FSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FDevice(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int FShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int FShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void FShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
// No memory-mapped reads: every page goes through FRead.
int FFetch(sqlite3_file*, sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
}
int FUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kFaultyMethods = {
    3,        FClose,    FRead,       FWrite,      FTruncate,  FSync,     FFileSize, FLock,
    FUnlock,  FCheckReserved, FControl, FSectorSize, FDevice, FShmMap, FShmLock, FShmBarrier,
    FShmUnmap, FFetch,   FUnfetch,
};

int VOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* ff = reinterpret_cast<TFaultyFile*>(f);
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    ff->real->pMethods = nullptr;
    const int rc = gFaults.real->xOpen(gFaults.real, name, ff->real, flags, outFlags);
    ff->base.pMethods = ff->real->pMethods ? &kFaultyMethods : nullptr;
    return rc;
}
int VDelete(sqlite3_vfs*, const char* name, int sync) { return gFaults.real->xDelete(gFaults.real, name, sync); }
int VAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return gFaults.real->xAccess(gFaults.real, name, flags, out);
}
int VFullPath(sqlite3_vfs*, const char* name, int n, char* out) {
    return gFaults.real->xFullPathname(gFaults.real, name, n, out);
}
int VRandomness(sqlite3_vfs*, int n, char* out) { return gFaults.real->xRandomness(gFaults.real, n, out); }
int VSleep(sqlite3_vfs*, int us) { return gFaults.real->xSleep(gFaults.real, us); }
int VCurrentTime(sqlite3_vfs*, double* t) { return gFaults.real->xCurrentTime(gFaults.real, t); }
int VLastError(sqlite3_vfs*, int n, char* out) { return gFaults.real->xGetLastError(gFaults.real, n, out); }
int VCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return gFaults.real->xCurrentTimeInt64(gFaults.real, t); }

// Registers the faulty VFS as the default one for the test's duration.
class TFaultyVfs {
public:
    TFaultyVfs() {
        gFaults = TFaults{};
        gFaults.real = sqlite3_vfs_find(nullptr);
        vfs_.iVersion = 2;
        vfs_.szOsFile = static_cast<int>(sizeof(TFaultyFile)) + gFaults.real->szOsFile;
        vfs_.mxPathname = gFaults.real->mxPathname;
        vfs_.zName = "kyv-faulty";
        vfs_.xOpen = VOpen;
        vfs_.xDelete = VDelete;
        vfs_.xAccess = VAccess;
        vfs_.xFullPathname = VFullPath;
        vfs_.xRandomness = VRandomness;
        vfs_.xSleep = VSleep;
        vfs_.xCurrentTime = VCurrentTime;
        vfs_.xGetLastError = VLastError;
        vfs_.xCurrentTimeInt64 = VCurrentTimeInt64;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~TFaultyVfs() {
        gFaults.failAt = 0;
        sqlite3_vfs_unregister(&vfs_);
    }
    TFaultyVfs(const TFaultyVfs&) = delete;
    TFaultyVfs& operator=(const TFaultyVfs&) = delete;

    void Arm(int n, bool persistent) {
        gFaults.calls = 0;
        gFaults.fired = false;
        gFaults.persistent = persistent;
        gFaults.failAt = n;
    }
    // Turns the faults off; answers whether one fired.
    bool Disarm() {
        gFaults.failAt = 0;
        return gFaults.fired;
    }

private:
    sqlite3_vfs vfs_{};
};

}  // namespace

TEST(LocalDbCompactTest, ShrinksTheFileAndKeepsRowsIndexesAndOrder) {
    TTempDir tmp("compact");
    const std::string path = tmp.File("h.db");
    MakeBloated(path, 1500);
    const std::string before = Content(path);
    ASSERT_NE(before.find("integrity=ok"), std::string::npos);
    ASSERT_NE(before.find("found 3\n"), std::string::npos) << "the indexed look-up ignores case in Cyrillic";
    const auto size = fs::file_size(path);

    LocalDb::Compact(path, 1000);
    EXPECT_LT(fs::file_size(path), size / 2);
    EXPECT_FALSE(fs::exists(path + "-wal")) << "the log is folded back and removed";
    EXPECT_EQ(Content(path), before);

    // Compacting again is harmless.
    LocalDb::Compact(path, 1000);
    EXPECT_EQ(Content(path), before);
}

TEST(LocalDbCompactTest, MissingOrDamagedFileRaisesAndStaysAsItWas) {
    TTempDir tmp("compact");
    EXPECT_THROW(LocalDb::Compact(tmp.File("none.db"), 1000), TDbError);
    EXPECT_FALSE(fs::exists(tmp.File("none.db")));
    tmp.Write("junk.db", std::string(4096, 'x'));
    try {
        LocalDb::Compact(tmp.File("junk.db"), 1000);
        ADD_FAILURE() << "a damaged file cannot be compacted";
    } catch (const TDbError& e) {
        EXPECT_TRUE(e.IsUnrecognizedFormat()) << e.what();
    }
    EXPECT_EQ(fs::file_size(tmp.File("junk.db")), 4096u);
}

// Every change of a file made to fail in turn, once (the next call works
// again) and for good (every later call fails too): each time the file
// holds exactly what it held before, or the compaction went through.
TEST(LocalDbCompactTest, FailureAtEachWriteLeavesTheOriginal) {
    TTempDir tmp("compact");
    const std::string orig = tmp.File("orig.db");
    const std::string work = tmp.File("work.db");
    MakeBloated(orig, 300);
    const std::string want = Content(orig);
    const auto origSize = fs::file_size(orig);

    TFaultyVfs vfs;
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "once");
        int raised = 0;
        bool completed = false;
        for (int n = 1; n < 100000 && !completed; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            CopyDb(orig, work);
            vfs.Arm(n, persistent);
            bool ok = true;
            try {
                LocalDb::Compact(work, 1000);
            } catch (const TDbError& e) {
                ok = false;
                ++raised;
            }
            const bool fired = vfs.Disarm();
            ASSERT_EQ(Content(work), want);
            if (!fired) {
                // Past the last call that changes a file: the run that
                // met no failure.
                EXPECT_TRUE(ok);
                EXPECT_LT(fs::file_size(work), origSize);
                completed = true;
            }
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(raised, 5) << "failed writes must be reported";
    }
}

#ifdef KYV_DB_HOLDER
// Another process holding a write transaction: the compaction gives up
// after its short wait and the file is untouched; once the other process
// has committed, it goes through.
TEST(LocalDbCompactTest, WriteLockOfAnotherProcessFailsAfterTheWait) {
    TTempDir tmp("compact");
    const std::string path = tmp.File("h.db");
    MakeBloated(path, 600);
    const std::string before = Content(path);
    TDbHolder other(KYV_DB_HOLDER, path);
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(other.Command("begin"), "ok");
    ASSERT_EQ(other.Command("exec INSERT INTO Items (Name, Kind) VALUES ('x', 9)"), "ok");
    try {
        LocalDb::Compact(path, 300);
        ADD_FAILURE() << "the file is locked by another process";
    } catch (const TDbError& e) {
        EXPECT_EQ(e.Code() & 0xFF, SQLITE_BUSY) << e.what();
    }
    EXPECT_EQ(Content(path), before);
    ASSERT_EQ(other.Command("commit"), "ok");
    const auto size = fs::file_size(path);
    LocalDb::Compact(path, 300);
    EXPECT_LT(fs::file_size(path), size);
    EXPECT_EQ(other.Command("count Items"), "ok 201");
}

// A process that has the file open while it is compacted keeps a valid
// database: its later writes land in the compacted file, and both sides
// read the same rows. (A copy renamed over the file would leave it writing
// into a deleted file.)
TEST(LocalDbCompactTest, AnotherProcessWithTheFileOpenKeepsWorking) {
    TTempDir tmp("compact");
    const std::string path = tmp.File("h.db");
    MakeBloated(path, 600);
    TDbHolder other(KYV_DB_HOLDER, path);
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(other.Command("count Items"), "ok 200");
    const auto size = fs::file_size(path);
    LocalDb::Compact(path, 5000);
    EXPECT_LT(fs::file_size(path), size);
    ASSERT_EQ(other.Command("exec INSERT INTO Items (Name, Kind) VALUES ('after', 1)"), "ok");
    EXPECT_EQ(other.Command("count Items"), "ok 201");
    LocalDb db;
    db.Open(path);
    EXPECT_EQ(db.Pragma("integrity_check"), "ok");
    TDbResult r = db.Query("SELECT count(*) FROM Items WHERE Name = 'AFTER'");
    EXPECT_EQ(r.Field(0).AsInt(), 1);
}
#endif
