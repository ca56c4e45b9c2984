/*
 * Exercises a layer that takes Jet SQL and windows-1251 text and keeps the data in a SQLite file.
 * The first tests check the pure text steps, translating statements and splitting scripts; the
 * others create a database in a temporary folder of their own and go through creation, comparison,
 * repair, batches, lazy sets and statement reuse. No test depends on a file left by another, so
 * they can run in any order. Most are tables of rows run through one loop, where SCOPED_TRACE
 * names the failing row.
 */
#include "platform/localdb/localdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"

namespace fs = std::filesystem;
using namespace localdb;

namespace {

// Besides the schema, the script carries what the splitter has to cope with: a comment after a
// semicolon, a comment before one, and empty statements between two semicolons. WITH PRIMARY has
// to become a unique index, which a later insert of two equal codes relies on.
const char* kScript =
    "CREATE TABLE Items (ID COUNTER, Name VARCHAR(255), Body LONGBINARY, Kind BYTE, Note MEMO); // items\n"
    "CREATE TABLE Pics (Code LONG, Data BLOB) // pictures, one per code\n"
    ";;\n"
    "CREATE INDEX PicsCode ON Pics (Code) WITH PRIMARY;\n";

}  // namespace

// Compares the translated text exactly, so blanks count: the two blanks after AUTOINCREMENT belong
// to the expected answer. TOP n leaves the head of the select and returns at its end as LIMIT n,
// and a closing semicolon goes: "select distinct top 100 a from t;" becomes "select distinct a
// from t LIMIT 100". Type words change only where a column's type stands, so a column named Memo
// keeps its name.
TEST(LocalDbTest, TranslatesJetSql) {
    struct Row { const char* name; const char* jet; const char* sqlite; };
    const Row rows[] = {
        {"empty", "", ""},
        {"top", "SELECT TOP 1 * FROM t WHERE a=1 ORDER BY b", "SELECT * FROM t WHERE a=1 ORDER BY b LIMIT 1"},
        {"top distinct", "select distinct top 100 a from t;", "select distinct a from t LIMIT 100"},
        {"top in literal stays", "SELECT 'TOP 5' FROM t", "SELECT 'TOP 5' FROM t"},
        {"with primary", "CREATE INDEX i ON t (a) WITH PRIMARY", "CREATE UNIQUE INDEX i ON t (a)"},
        {"types", "CREATE TABLE t (a MEMO, b VARCHAR(255), c BYTE, d LONGBINARY, e TEXT(10))",
         "CREATE TABLE t (a TEXT COLLATE NOCASE, b TEXT COLLATE NOCASE, c INTEGER, d BLOB, e TEXT COLLATE NOCASE)"},
        {"counter", "CREATE TABLE t (ID COUNTER PRIMARY KEY, n LONG)",
         "CREATE TABLE t (ID INTEGER PRIMARY KEY AUTOINCREMENT  , n INTEGER)"},
        {"column named like a type", "CREATE TABLE t (Memo LONG, [Text] MEMO)",
         "CREATE TABLE t (Memo INTEGER, [Text] TEXT COLLATE NOCASE)"},
        {"alter add", "ALTER TABLE t ADD COLUMN x SMALLINT", "ALTER TABLE t ADD COLUMN x INTEGER"},
        {"types outside DDL stay", "SELECT Memo, Long FROM t", "SELECT Memo, Long FROM t"},
        {"bracketed names, tabs, constraint",
         "CREATE TABLE [T] ( [A]\tINTEGER NOT NULL, [B]\tMEMO NULL, CONSTRAINT TKEYS PRIMARY KEY (A) )",
         "CREATE TABLE [T] ( [A]\tINTEGER NOT NULL, [B]\tTEXT COLLATE NOCASE NULL, CONSTRAINT TKEYS PRIMARY KEY (A) )"},
        {"top with two blanks", "SELECT TOP 1 MSG_XML FROM H WHERE A=1  AND B=2 ORDER BY C DESC",
         "SELECT MSG_XML FROM H WHERE A=1  AND B=2 ORDER BY C DESC LIMIT 1"},
        {"quote in literal", "SELECT 'it''s TOP 1' FROM t", "SELECT 'it''s TOP 1' FROM t"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TranslateJetSql(r.jet), r.sqlite);
    }
}

// Semicolons and slashes count only outside quotes and comments. "a 1" ends at its semicolon, "//
// x;y" is dropped up to the line end, the quoted 'x;//y' stays whole, the second of ";;" adds no
// empty statement, and "c" is taken without a semicolon of its own. Blanks around each statement
// are trimmed.
TEST(LocalDbTest, SplitsScripts) {
    const std::vector<std::string> got = SplitScript("a 1; // x;y\n b 'x;//y' ;;\t c\n// end");
    const std::vector<std::string> want = {"a 1", "b 'x;//y'", "c"};
    EXPECT_EQ(got, want);
}

TEST(LocalDbTest, ScriptCreatesDatabaseInMissingFolders) {
    // Locals are destroyed in reverse order, so a database declared after its folder goes before
    // the folder does. Keep this order in new tests.
    TTempDir tmp;
    const std::string path = tmp.File("a/b/c/hist.db");
    LocalDb db;
    db.Create(path, kScript);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(db.Pragma("journal_mode"), "wal");
    // The length is given because the first byte is zero; without it the string would be built
    // empty.
    const std::string blob("\0\x01\xFF", 3);
    db.Execute("INSERT INTO Items (Name, Body, Kind) VALUES (?, ?, ?)", {W("Привет"), TBlob{blob}, 7});
    db.Execute("INSERT INTO Items (Name) VALUES ('x')");
    EXPECT_EQ(db.LastInsertId(), 2);
    TDbResult r = db.Query("SELECT Name, Body, Kind, Note FROM Items ORDER BY ID", {}, true);
    ASSERT_EQ(r.RecordCount(), 2);
    EXPECT_EQ(r.Field(0).AsString(), W("Привет"));
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(r.Field(1).AsBlob(), nullptr);
    EXPECT_EQ(r.Field(1).AsBlob()->bytes, blob);
    EXPECT_EQ(r.Field(2).AsInt(), 7);
    EXPECT_TRUE(r.Field(3).IsNull());
    // Rows count from 0, so this is the second row, and one Next() from it reaches the end.
    r.SetRow(1);
    EXPECT_EQ(r.Field(0).AsString(), "x");
    r.Next();
    EXPECT_TRUE(r.Eof());
    EXPECT_THROW(db.Execute("INSERT INTO Pics (Code) VALUES (1), (1)"), TDbError);  // unique index

    LocalDb again;
    EXPECT_THROW(again.Create(path, kScript), TDbError);  // never over an existing file
}

// The third statement fails after two tables have been made, so the whole file has to go, not just
// the last step. Since Create refuses an existing path, a file left behind would also block a
// second try.
TEST(LocalDbTest, FailingScriptLeavesNoFile) {
    TTempDir tmp;
    const std::string path = tmp.File("x/task.db");
    LocalDb db;
    try {
        db.Create(path, "CREATE TABLE a (x LONG); CREATE TABLE b (y LONG); CREATE TABLE a (z LONG);"
                        "CREATE TABLE c (w LONG)");
        // FAIL() returns from the test rather than throwing, so the catch below cannot swallow it.
        FAIL() << "the script must fail";
    } catch (const TDbError& e) {
        EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    // The object must be left closed as well, not holding a database whose file is gone.
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + "-wal"));
}

// Checks the matcher directly first, then the same rules through SQL, where LIKE, = and < on a
// text column must ignore case for Cyrillic too.
TEST(LocalDbTest, LikeAndComparisonIgnoreCaseWithCyrillic) {
    struct Row { const char* name; const char* text; const char* pattern; bool match; };
    // A wildcard in brackets stands for itself: "50[%]" matches "50%" but not "500". In
    // "backtrack" the star has to try later places: "*X*c" on "aXbXc" succeeds only if the second
    // star runs past the other X.
    const Row rows[] = {
        {"empty both", "", "", true},
        {"empty pattern", "a", "", false},
        {"star empty", "", "*", true},
        {"cyrillic case", "Привет Мир", "*мир", true},
        {"cyrillic upper pattern", "ёжик", "ЁЖ%", true},
        {"one char", "кот", "к?т", true},
        {"underscore", "кот", "к_т", true},
        {"too short", "кт", "к?т", false},
        {"digit", "a5", "a#", true},
        {"not digit", "ab", "a#", false},
        {"bracket percent literal", "50%", "50[%]", true},
        {"bracket percent no wildcard", "500", "50[%]", false},
        {"bracket star literal", "a*b", "a[*]b", true},
        {"bracket star not wildcard", "axxb", "a[*]b", false},
        {"range cyrillic", "Борис", "[а-в]*", true},
        {"range miss", "Гена", "[а-в]*", false},
        {"negated", "Гена", "[!а-в]*", true},
        {"backtrack", "aXbXc", "*X*c", true},
        {"last char", "abc", "*d", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(JetLike(W(r.text), W(r.pattern)), r.match);
    }

    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("c.db"), "CREATE TABLE u (Name VARCHAR(50))");
    for (const char* n : {"Иванов", "ИВАНОВА", "Петров", "ivan"}) db.Execute("INSERT INTO u VALUES (?)", {W(n)});
    struct QRow { const char* name; const char* sql; const char* arg; int64_t count; };
    // Counts are over the four names inserted above. "Name < петров" gives 3: ivan, as Latin sorts
    // before Cyrillic, and both forms of Иванов. "%[!и]ов%" also gives 3, because the letter
    // before "ов" is н, Н or р.
    const QRow q[] = {
        {"like bound", "SELECT count(*) FROM u WHERE Name LIKE ?", "иванов*", 2},
        {"like literal", "SELECT count(*) FROM u WHERE Name LIKE 'IVAN'", nullptr, 1},
        {"equal ignores case", "SELECT count(*) FROM u WHERE Name = ?", "иванов", 1},
        {"order ignores case", "SELECT count(*) FROM u WHERE Name < ?", "петров", 3},
        {"contains", "SELECT count(*) FROM u WHERE Name LIKE ?", "%ВАН%", 2},
        {"contains a bracketed literal", "SELECT count(*) FROM u WHERE Name LIKE ?", "%в[а]н%", 2},
        {"contains a percent sign", "SELECT count(*) FROM u WHERE Name LIKE ?", "%[%]%", 0},
        {"contains with a wildcard inside", "SELECT count(*) FROM u WHERE Name LIKE ?", "%в?н%", 2},
        {"contains a negated set", "SELECT count(*) FROM u WHERE Name LIKE ?", "%[!и]ов%", 3},
        {"contains nothing", "SELECT count(*) FROM u WHERE Name LIKE ?", "%%", 4},
    };
    for (const QRow& r : q) {
        SCOPED_TRACE(r.name);
        TDbParams p;
        // A row without an argument has its pattern in the SQL text and must pass no parameter, as
        // a value without a placeholder is refused.
        if (r.arg) p.emplace_back(W(r.arg));
        TDbResult res = db.Query(r.sql, p);
        ASSERT_FALSE(res.Eof());
        EXPECT_EQ(res.Field(0).AsInt(), r.count);
    }
}

// Text in single quotes or bound is a value even when a column has that name; text in double
// quotes is only ever a column. SQLite by itself may read an unknown double-quoted name as a
// string, and the last row checks that this raises an error instead.
TEST(LocalDbTest, ValueEqualToColumnNameIsText) {
    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("q.db"), "CREATE TABLE t (Name VARCHAR(20), Other VARCHAR(20))");
    // The two rows tell the readings apart: the value Other is found in the first row, while
    // comparing the columns Name and Other matches the second, where both hold "a".
    db.Execute("INSERT INTO t VALUES ('Other', 'zzz')");
    db.Execute("INSERT INTO t VALUES ('a', 'a')");
    struct Row { const char* name; const char* sql; TDbParams params; int64_t count; bool fails; };
    const Row rows[] = {
        {"bound", "SELECT count(*) FROM t WHERE Name = ?", {"Other"}, 1, false},
        {"single quoted", "SELECT count(*) FROM t WHERE Name = 'Other'", {}, 1, false},
        {"double quotes name a column", "SELECT count(*) FROM t WHERE Name = \"Other\"", {}, 1, false},
        {"double quotes never a string", "SELECT count(*) FROM t WHERE Name = \"nosuch\"", {}, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.fails) {
            EXPECT_THROW(db.Query(r.sql, r.params), TDbError);
            continue;
        }
        TDbResult res = db.Query(r.sql, r.params);
        EXPECT_EQ(res.Field(0).AsInt(), r.count);
    }
}

// Damages only the start of the file, so that it cannot be opened although its rows are untouched.
// That is why repair is expected to bring back all 50, with Kind from 0 to 49.
TEST(LocalDbTest, DamagedFileIsUnrecognizedAndRepairBringsRowsBack) {
    TTempDir tmp;
    const std::string path = tmp.File("cat.db");
    {
        LocalDb db;
        db.Create(path, kScript);
        db.BeginUpdate();
        for (int i = 0; i < 50; ++i)
            db.Execute("INSERT INTO Items (Name, Kind) VALUES (?, ?)", {W("запись ") + std::to_string(i), i});
        db.EndUpdate(true);
    }
    {
        // Opened for both reading and writing because writing alone would empty the file. The 16
        // bytes cover exactly the signature at the head of a SQLite file. The inner scope above
        // has ended, so no connection holds the file by now.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write("garbage garbage!", 16);
    }
    LocalDb db;
    try {
        db.Open(path);
        FAIL() << "a damaged file must not open";
    } catch (const TDbError& e) {
        EXPECT_TRUE(e.IsUnrecognizedFormat()) << e.what();
        EXPECT_EQ(e.Code(), kUnrecognizedFormat);
    }
    LocalDb::Repair(path, kScript);
    db.Open(path);
    {
        TDbResult r = db.Query("SELECT count(*), max(Kind) FROM Items");
        EXPECT_EQ(r.Field(0).AsInt(), 50);
        EXPECT_EQ(r.Field(1).AsInt(), 49);
    }
    // Closed before the folder is listed below, as an open WAL database keeps side files next to
    // its own.
    db.Close();

    // A file with nothing readable: repair fails and the original stays.
    const std::string junk = tmp.File("junk.db");
    { std::ofstream(junk, std::ios::binary) << std::string(4096, 'x'); }
    // Here the whole file is junk, so there is nothing to rebuild from. The size check that
    // follows shows the original was not replaced by an empty database.
    EXPECT_THROW(LocalDb::Repair(junk, kScript), TDbError);
    EXPECT_EQ(fs::file_size(junk), 4096u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.dir)) left.push_back(e.path().filename().string());
    // The directory gives its entries in no fixed order, so they are sorted before comparing. The
    // list must hold just the two databases, which shows that neither repair left a working file
    // behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cat.db", "junk.db"}));
}

// The opposite damage to the test before: the head is intact and a page in the middle is lost, so
// the file opens and the fault appears only when rows are read.
TEST(LocalDbTest, RepairKeepsRowsAroundADamagedPage) {
    TTempDir tmp;
    const std::string path = tmp.File("hist.db");
    constexpr int kTotal = 3000;
    {
        LocalDb db;
        db.Create(path, kScript);
        db.BeginUpdate();
        for (int i = 0; i < kTotal; ++i)
            db.Execute("INSERT INTO Items (Name, Kind) VALUES (?, ?)", {std::string(100, 'a' + i % 26), i});
        db.EndUpdate(true);
    }
    // The size is taken after the writing connection's scope has ended, because rows of a WAL
    // database can still sit in the side file while it is open. 3000 names of 100 characters need
    // at least 300000 bytes, or more than 73 pages of 4096, well above the 10 asked for next.
    const auto pages = fs::file_size(path) / 4096;
    ASSERT_GT(pages, 10u);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The whole-number division comes first, so the offset falls on a page boundary: with 81
        // pages it is 40 * 4096 = 163840. Exactly one page is overwritten.
        f.seekp(static_cast<std::streamoff>(pages / 2 * 4096));
        const std::string junk(4096, '\x5A');
        f.write(junk.data(), junk.size());
    }
    {
        LocalDb db;
        db.Open(path);  // the schema page is intact
        try {
            // Summing the lengths makes the statement read the names themselves and not merely
            // count rows, so it has to meet the damaged page.
            db.Query("SELECT count(*), sum(length(Name)) FROM Items");
            FAIL() << "the damaged page went unnoticed";
        } catch (const TDbError& e) {
            EXPECT_TRUE(e.IsUnrecognizedFormat()) << e.what();
        }
    }
    LocalDb::Repair(path, kScript);
    LocalDb db;
    db.Open(path);
    TDbResult r = db.Query("SELECT count(*), min(Kind), max(Kind) FROM Items");
    // The exact number of lost rows depends on how they were laid out in pages, so only bounds are
    // checked: some are lost, but fewer than half.
    EXPECT_GT(r.Field(0).AsInt(), kTotal / 2);
    EXPECT_LT(r.Field(0).AsInt(), kTotal);
    EXPECT_EQ(r.Field(1).AsInt(), 0);          // rows before the damage
    EXPECT_EQ(r.Field(2).AsInt(), kTotal - 1);  // and after it
}

// Both threads share one LocalDb, so BeginUpdate has to keep the second thread out until the first
// calls EndUpdate. Otherwise rows of two batches would mix in the order of their IDs.
TEST(LocalDbTest, BatchesOfTwoThreadsNeverInterleave) {
    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("t.db"), "CREATE TABLE log (ID COUNTER, Batch LONG)");
    constexpr int kBatches = 20, kRows = 10;
    auto worker = [&](int who) {
        for (int b = 0; b < kBatches; ++b) {
            db.BeginUpdate();
            for (int i = 0; i < kRows; ++i) {
                // The batch number is unique across threads: 1000 to 1019 for the first, 2000 to
                // 2019 for the second. The yield after each insert invites the other thread to cut
                // in.
                db.Execute("INSERT INTO log (Batch) VALUES (?)", {who * 1000 + b});
                std::this_thread::yield();
            }
            db.EndUpdate(true);
        }
    };
    std::thread t1(worker, 1), t2(worker, 2);
    // Both threads must be joined before the table is read, and before the locals that the worker
    // captured by reference go away.
    t1.join();
    t2.join();
    int rows = 0;
    int64_t prev = -1;
    int run = 0;
    // ID follows the order of insertion, so an unbroken batch shows as a run of 10 equal numbers.
    // A batch cut after 4 rows would end its run at 4 and fail the check.
    for (TDbResult r = db.Query("SELECT Batch FROM log ORDER BY ID"); !r.Eof(); r.Next(), ++rows) {
        const int64_t batch = r.Field(0).AsInt();
        if (batch != prev) {
            EXPECT_TRUE(prev == -1 || run == kRows) << "batch " << prev << " cut after " << run << " rows";
            prev = batch;
            run = 0;
        }
        ++run;
    }
    // The last run has no change of batch after it, so the loop never checks it; this line does.
    EXPECT_EQ(run, kRows);
    EXPECT_EQ(rows, 2 * kBatches * kRows);

    // A rolled-back batch leaves nothing.
    db.BeginUpdate();
    // The table holds 2 * 20 * 10 = 400 rows; after the rollback the count must be 400 again.
    db.Execute("DELETE FROM log");
    db.EndUpdate(false);
    EXPECT_EQ(db.Query("SELECT count(*) FROM log").Field(0).AsInt(), rows);
}

// Ё needs its own rows because its code lies outside the run of the other Russian letters, in
// windows-1251 as in Unicode. Ordering by code would not put it between Е and Ж.
TEST(LocalDbTest, TextOrderIgnoresCase) {
    struct Row { const char* name; const char* a; const char* b; int sign; };
    const Row rows[] = {
        {"empty", "", "", 0},
        {"prefix", "", "а", -1},
        {"latin case", "abc", "ABC", 0},
        {"cyrillic case", "привет", "ПРИВЕТ", 0},
        {"yo case", "ёж", "ЁЖ", 0},
        {"yo after ye", "Ёж", "Еж", 1},
        {"yo before zhe", "ё", "Ж", -1},
        {"alphabet", "Яма", "бор", 1},
        {"latin before cyrillic", "z", "а", -1},
    };
    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("o.db"), "CREATE TABLE s (A TEXT(10), B TEXT(10))");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int c = CompareNoCase(W(r.a), W(r.b));
        // Only the sign of the comparison is promised, so it is reduced to -1, 0 or 1. The query
        // below does the same in SQL, where a comparison yields 1 or 0.
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
        db.Execute("DELETE FROM s");
        db.Execute("INSERT INTO s VALUES (?, ?)", {W(r.a), W(r.b)});
        // The column collation of the database gives the same order.
        TDbResult q = db.Query("SELECT (A > B) - (A < B) FROM s");
        EXPECT_EQ(q.Field(0).AsInt(), r.sign);
    }
}

// Each value is checked twice: converted in memory, then stored and read back with its kind
// unchanged. The integer is one beyond 2^53 in size, so a detour through a double would alter it;
// 1e300 fits no 64-bit integer and reads as 0.
TEST(LocalDbTest, ValuesConvertAtTheLayer) {
    struct Row { const char* name; TDbValue v; std::string str; int64_t num; };
    const Row rows[] = {
        {"null", TDbValue(), "", 0},
        {"int", TDbValue(int64_t{-9007199254740993}), "-9007199254740993", -9007199254740993},
        {"real", TDbValue(2.5), "2.5", 2},
        {"huge real", TDbValue(1e300), "1e+300", 0},
        {"text number", TDbValue(" 42"), " 42", 42},
        {"text", TDbValue("abc"), "abc", 0},
        {"blob", TDbValue(TBlob{std::string("a\0b", 3)}), std::string("a\0b", 3), 0},
    };
    TTempDir tmp;
    LocalDb db;
    // The column has no type on purpose: SQLite then converts nothing on storing, so the text "
    // 42" stays text.
    db.Create(tmp.File("v.db"), "CREATE TABLE v (X)");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.v.AsString(), r.str);
        EXPECT_EQ(r.v.AsInt(), r.num);
        db.Execute("DELETE FROM v");
        db.Execute("INSERT INTO v VALUES (?)", {r.v});
        TDbResult q = db.Query("SELECT X FROM v");
        EXPECT_EQ(q.Field(0), r.v);  // kind and value survive the file
    }
    // Cyrillic text is UTF-8 in the file and windows-1251 outside.
    db.Execute("DELETE FROM v");
    db.Execute("INSERT INTO v VALUES (?)", {W("Ёж")});
    // Two letters give four bytes, D0 81 for Ё and D0 B6 for ж, so the file holds UTF-8 and not
    // the two bytes of windows-1251.
    EXPECT_EQ(db.Query("SELECT hex(X) FROM v").Field(0).AsString(), "D081D0B6");
    // More values than placeholders is refused before anything runs.
    try {
        // Parameters are numbered from 0 in the message, so the second value, the first without a
        // placeholder, is "1". The count after it stays at the one row stored before.
        db.Execute("INSERT INTO v VALUES (?)", {1, 2});
        FAIL() << "extra parameter accepted";
    } catch (const TDbError& e) {
        EXPECT_STREQ(e.what(), "SQL Error. Parameter \"1\" not found");
    }
    EXPECT_EQ(db.Query("SELECT count(*) FROM v").Field(0).AsInt(), 1);
}

// Of 1000 rows 333 have Kind 0, which leaves 667, numbered 0 to 666. Going down from N=1000, the
// set begins 1000, 998, 997 and ends with 1.
TEST(LocalDbTest, LazyKeysetReadsEachRowWhenMovedTo) {
    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("lazy.db"), "CREATE TABLE m (N LONG, Body MEMO, Kind LONG)");
    db.BeginUpdate();
    for (int i = 1; i <= 1000; ++i)
        db.Execute("INSERT INTO m VALUES (?, ?, ?)", {i, W("текст ") + std::to_string(i), i % 3});
    db.EndUpdate(true);

    TDbResult set = db.QueryLazy("SELECT * FROM m WHERE Kind<>? ORDER BY N DESC", {0});
    ASSERT_TRUE(set.IsLazy());
    EXPECT_EQ(set.RecordCount(), 667);
    EXPECT_EQ(set.FieldCount(), 3);
    EXPECT_EQ(set.FieldName(1), "Body");
    EXPECT_EQ(set.Field(0).AsInt(), 1000);  // the set stands on its first row
    set.SetRow(666);
    EXPECT_EQ(set.Field(0).AsInt(), 1);
    EXPECT_EQ(set.Field(1).AsString(), W("текст 1"));
    // One past the last row is a valid place that means the end, not an error.
    set.SetRow(667);
    EXPECT_TRUE(set.Eof());

    // Columns are read when the set moves to the row, keys at the open: a
    // row changed since shows its new text, a row deleted since raises.
    db.Execute("UPDATE m SET Body=? WHERE N=500", {W("новый")});
    db.Execute("DELETE FROM m WHERE N=998");
    // FindLazy answers a position in the set, or -1. Of the 500 numbers above 500, 167 divide by
    // 3, so N=500 stands at row 333; the deleted row 998 still counts, as its key is kept.
    const int row500 = set.FindLazy("N=?", {500}, true);
    ASSERT_GE(row500, 0);
    set.SetRow(row500);
    EXPECT_EQ(set.Field(1).AsString(), W("новый"));
    EXPECT_EQ(set.FindLazy("N=?", {998}, false), -1) << "the database no longer has it";
    EXPECT_EQ(set.RecordCount(), 667) << "its key stays in the set";
    EXPECT_THROW(set.SetRow(1), TDbError);  // rows 1000, 998 (999 has Kind 0)
    // After the failed move the fields read null, not the values of the row before, and the set
    // can still be moved on to another row.
    EXPECT_TRUE(set.Field(0).IsNull());
    set.SetRow(2);
    EXPECT_EQ(set.Field(0).AsInt(), 997);
    EXPECT_EQ(set.FindLazy("N=?", {3}, true), -1) << "N=3 has Kind 0: not in the set";

    // Walking forward reads each row in order.
    TDbResult top = db.QueryLazy("SELECT TOP 3 N FROM m ORDER BY N");
    std::vector<int64_t> seen;
    for (; !top.Eof(); top.Next()) seen.push_back(top.Field(0).AsInt());
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));

    // The open statement does not block writers or the file's rewrite.
    db.Execute("INSERT INTO m VALUES (2000, 'x', 1)");

    struct Bad { const char* name; const char* sql; };
    // Each of these must be refused when the set is opened. The join names the same table twice,
    // so knowing the table is not enough: there has to be a single source of rows.
    for (const Bad& b : {Bad{"no select", "UPDATE m SET N=1"}, Bad{"no from", "SELECT 1"},
                         Bad{"join", "SELECT * FROM m, m AS b"}, Bad{"missing table", "SELECT * FROM nothing"}}) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(db.QueryLazy(b.sql), TDbError);
    }
}

TEST(LocalDbTest, ContainsPatternsAgreeWithJetLike) {
    // The statement's LIKE takes a shortcut for "%text%" patterns; over
    // random patterns and texts it must answer as the general matcher.
    TTempDir tmp;
    // The texts and patterns are random, but the seed is fixed, so every run tests the same ones
    // and a failure can be repeated.
    LocalDb db;
    db.Create(tmp.File("like.db"), "CREATE TABLE t (V MEMO)");
    const std::string alphabet = W("aAбБёЁе%_[]!*?#5 ");
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after very few
        // steps. The unsigned product wraps, which is well defined.
        return (seed >> 16) % n;
    };
    // Picks single bytes, which works because the alphabet is in windows-1251; in UTF-8 it could
    // cut a Cyrillic letter in half.
    auto random = [&](size_t len) {
        std::string s;
        for (size_t i = 0; i < len; ++i) s += alphabet[next(static_cast<uint32_t>(alphabet.size()))];
        return s;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) texts.push_back(random(next(8)));
    db.BeginUpdate();
    for (const std::string& t : texts) db.Execute("INSERT INTO t VALUES (?)", {t});
    db.EndUpdate(true);
    for (int i = 0; i < 300; ++i) {
        // Mostly patterns of the searched shape, some bracketed literals.
        std::string inner = random(next(4));
        // Every third pattern gets one bracketed character, which may itself be a wildcard: "б5"
        // with "*" becomes "%б5[*]%". The random part can hold wildcards or an unclosed bracket
        // too, where the shortcut must still agree with the matcher.
        if (i % 3 == 0) inner += "[" + std::string(1, alphabet[next(static_cast<uint32_t>(alphabet.size()))]) + "]";
        const std::string pattern = "%" + inner + "%";
        int expected = 0;
        for (const std::string& t : texts) expected += JetLike(t, pattern);
        TDbResult r = db.Query("SELECT count(*) FROM t WHERE V LIKE ?", {pattern});
        // Stops at the first difference and prints the pattern as UTF-8 so that it can be read.
        ASSERT_EQ(r.Field(0).AsInt(), expected) << cp1251_to_utf8(pattern);
    }
}

// Statements are kept for their text once released and used again: with
// new parameters each time, beside an open set of the same text, after a
// failing run, and after the schema changed ("SELECT *" then has the new
// column).
TEST(LocalDbTest, StatementsUsedAgainKeepTheirMeaning) {
    TTempDir tmp;
    LocalDb db;
    db.Create(tmp.File("stmts.db"), "CREATE TABLE T (K LONG, V VARCHAR(50)); CREATE UNIQUE INDEX TK ON T (K);");
    const char* insert = "INSERT INTO T (K, V) VALUES (?, ?)";
    // Keys 1 to 5 go in through one text, so each turn after the first can reuse the statement
    // with new values.
    for (int i = 1; i <= 5; ++i) db.Execute(insert, {i, "v" + std::to_string(i)});
    // A unique key broken: the error is the statement's, and the next use
    // of the same text works.
    try {
        db.Execute(insert, {3, "again"});
        // Records the failure without leaving the test, so the reuse checks below still run.
        ADD_FAILURE() << "the duplicate key was taken";
    } catch (const TDbError& e) {
        EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
    }
    db.Execute(insert, {6, "v6"});
    // Two open sets of one text, each with its own parameter; a released
    // one run again without a parameter for its placeholder reads null,
    // not the last value.
    const char* select = "SELECT V FROM T WHERE K=?";
    {
        // Both results are alive at once, so one statement cannot serve both: binding 6 for the
        // second would disturb the first.
        TDbResult a = db.Query(select, {2});
        TDbResult b = db.Query(select, {6});
        ASSERT_FALSE(a.Eof());
        ASSERT_FALSE(b.Eof());
        EXPECT_EQ(a.Field(0).AsString(), "v2");
        EXPECT_EQ(b.Field(0).AsString(), "v6");
    }
    // With null bound, K=NULL is true for no row and the set is empty. A 6 left from the use
    // before would find "v6".
    EXPECT_TRUE(db.Query(select).Eof());
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM T", {}, true).Field(0).AsInt(), 6);
    // A half-read set released: the next use starts from the first row.
    {
        // Left after two of six rows, so a statement put back without a reset would go on from the
        // third.
        TDbResult r = db.Query("SELECT K FROM T ORDER BY K");
        EXPECT_EQ(r.Field(0).AsInt(), 1);
        r.Next();
        EXPECT_EQ(r.Field(0).AsInt(), 2);
    }
    EXPECT_EQ(db.Query("SELECT K FROM T ORDER BY K").Field(0).AsInt(), 1);
    // The schema changes under a kept "SELECT *".
    EXPECT_EQ(db.Query("SELECT * FROM T WHERE K=1").FieldCount(), 2);
    db.Execute("ALTER TABLE T ADD COLUMN W LONG");
    db.Execute("UPDATE T SET W=? WHERE K=1", {77});
    // The same text as three lines above, where it had two columns. A kept statement still holding
    // the old column list would answer 2 here.
    TDbResult wide = db.Query("SELECT * FROM T WHERE K=1");
    ASSERT_EQ(wide.FieldCount(), 3);
    EXPECT_EQ(wide.FieldName(2), "W");
    EXPECT_EQ(wide.Field(2).AsInt(), 77);
    // Kept statements do not outlive the connection.
    db.Close();
    // Statements belong to the connection that prepared them, so the text used before the close
    // has to be prepared anew on this one.
    db.Open(tmp.File("stmts.db"));
    EXPECT_EQ(db.Query(select, {4}).Field(0).AsString(), "v4");
}
