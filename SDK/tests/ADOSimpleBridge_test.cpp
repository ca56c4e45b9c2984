// The local database bridge and its result sets on temporary SQLite files.
#include "SDK/ADOSimpleBridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A creation script as the client's scripts are written: Jet types, BLOB
// columns, "//" comments, an empty statement.
const char kScript[] =
    "CREATE TABLE ELEMENTS (EL_ID INTEGER, EL_NAME VARCHAR(255), EL_DATA BLOB, // the element's picture\n"
    "  CONSTRAINT PK_EL PRIMARY KEY (EL_ID)); // elements of a catalogue\n"
    ";\n"
    "CREATE TABLE NAMES (N_ID COUNTER, NAME VARCHAR(100), CODE VARCHAR(100));\n";

// The third statement creates A again and fails after two have succeeded, so the tests can check
// that a half-made database is not left behind.
const char kThirdFails[] =
    "CREATE TABLE A (X INTEGER);\n"
    "CREATE TABLE B (Y INTEGER);\n"
    "CREATE TABLE A (Z INTEGER);\n"
    "CREATE TABLE C (W INTEGER);\n";

// Points the script resources at a folder of the test's own scripts.
struct TResources {
    // The member order matters: saved takes the current folder before the constructor body changes
    // it. The destructor restores that folder before tmp, being a member, is destroyed.
    TTempDir tmp;
    std::string saved = GetSqlResourceFolder();
    TResources()
    {
        tmp.Write("TEST_CAT.sql", kScript);
        tmp.Write("TEST_BAD.sql", kThirdFails);
        SetSqlResourceFolder(tmp.dir.string());
    }
    ~TResources() { SetSqlResourceFolder(saved); }
};

// A connected bridge on a new database made from kScript.
struct TTestDb {
    // The resources are declared first because Connect reads the creation script from their
    // folder. Destruction runs the other way, so the bridge goes before the folder that holds its
    // database.
    TResources res;
    TTempDir tmp;
    TADOSimpleBridge bridge{tmp.File("db/cat.db")};
    TTestDb()
    {
        // Has to be set before Connect, which runs the script when it creates the database.
        bridge.ScriptResource = "TEST_CAT";
        EXPECT_TRUE(bridge.Connect()) << bridge.LastError();
    }
};

}  // namespace

TEST(ADOSimpleBridge, CreatesDatabaseFromScript)
{
    TResources res;
    struct Row {
        const char* name;
        std::string resource;      // script resource, or empty
        std::string scriptFile;    // relative script file, or empty
        bool writeScriptFile;      // the script file exists with kThirdFails
        bool connects;
        std::string error;         // LastError() when not connected; "%s" stands for the file
    };
    // In the expected texts "%s" is replaced by the database path and "%f" by the path of the
    // script file. The resource rows spell out their path, since a resource is looked up as its
    // name plus ".sql" in the resource folder.
    const Row rows[] = {
        {"resource with blobs and comments", "TEST_CAT", "", false, true, ""},
        {"no script: an empty database", "", "", false, true, ""},
        {"third statement of a resource fails", "TEST_BAD", "", false, false,
         W("Не удалось создать базу данных \"%s\"")},
        {"third statement of a script file fails", "", "bad.sql", true, false,
         W("Не удалось создать базу данных \"%s\"")},
        {"missing script file", "", "none.sql", false, false, W("Не удалось найти файл \"") + "%f\""},
        {"missing resource", "NO_SUCH", "", false, false,
         W("Не удалось найти файл \"") + res.tmp.dir.string() + "/NO_SUCH.sql\""},
        {"resource name that is a path", "../TEST_CAT", "", false, false,
         W("Не удалось найти файл \"") + res.tmp.dir.string() + "/../TEST_CAT.sql\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own folder, so that a database made by one row can't be found by the
        // next.
        TTempDir tmp;
        const std::string file = tmp.File("x/y/z/cat.db");
        const std::string script = tmp.File(r.scriptFile);
        if (r.writeScriptFile) tmp.Write(r.scriptFile, kThirdFails);
        TADOSimpleBridge bridge(file);
        bridge.ScriptResource = r.resource;
        if (!r.scriptFile.empty()) bridge.ScriptFile = script;
        EXPECT_EQ(bridge.Connect(), r.connects) << bridge.LastError();
        EXPECT_EQ(bridge.IsConnected(), r.connects);
        EXPECT_EQ(bridge.Created(), r.connects);
        // The folders on the way to the database are made even when the script fails, but the
        // database file itself must not stay. If it did, the next Connect would find it and take
        // it for a finished database.
        EXPECT_TRUE(fs::is_directory(tmp.File("x/y/z")));
        EXPECT_EQ(fs::exists(file), r.connects);
        // A write-ahead log may exist only beside a connected database; after a failed creation it
        // has to be gone too.
        EXPECT_FALSE(fs::exists(file + "-wal") && !r.connects);
        if (!r.connects) {
            std::string want = r.error;
            if (size_t p = want.find("%s"); p != std::string::npos) want.replace(p, 2, file);
            if (size_t p = want.find("%f"); p != std::string::npos) want.replace(p, 2, script);
            EXPECT_EQ(bridge.LastError(), want);
            continue;
        }
        EXPECT_EQ(bridge.LastError(), "");
        // Connected once more: nothing is created.
        EXPECT_TRUE(bridge.Connect());
        EXPECT_FALSE(bridge.Created());
        // A second bridge finds the file that the first one made, so the script isn't run again.
        // Otherwise its CREATE TABLE statements would fail on the existing tables.
        TADOSimpleBridge again(file);
        again.ScriptResource = r.resource;
        EXPECT_TRUE(again.Connect()) << again.LastError();
        EXPECT_FALSE(again.Created());
    }

    // The tables of the script with its BLOB column hold binary values.
    TTempDir tmp;
    TADOSimpleBridge bridge(tmp.File("cat.db"));
    bridge.ScriptResource = "TEST_CAT";
    ASSERT_TRUE(bridge.Connect()) << bridge.LastError();
    EXPECT_TRUE(bridge.TableExists("ELEMENTS", "EL_ID, EL_DATA"));
    EXPECT_TRUE(bridge.TableExists("NAMES", ""));
    EXPECT_FALSE(bridge.TableExists("ELEMENTS", "NO_COLUMN"));
    EXPECT_FALSE(bridge.TableExists("NO_TABLE", ""));
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end: 4 binary bytes and the 7 letters of "picture" make 11.
    const std::string bytes("\0\x01\xFF\x80picture", 11);
    EXPECT_EQ(bridge.ExecuteWithBlobs("INSERT INTO ELEMENTS (EL_ID, EL_NAME, EL_DATA) VALUES (1, 'a', ?)", {bytes}), 1);
    TBridgeSelect sel(&bridge);
    sel.Open("SELECT EL_DATA, EL_NAME FROM ELEMENTS");
    // Filled beforehand to show that the field replaces the content and isn't appended to it.
    std::string stream = "old";
    EXPECT_TRUE(sel.FieldToStream(0, &stream));
    EXPECT_EQ(stream, bytes);
    // A text column is refused: only the BLOB column can be read this way.
    EXPECT_FALSE(sel.FieldToStream(1, &stream));
}

// The two functions divide the work. MakeLikePattern puts each special character in brackets and
// leaves quotes alone, and SqlQuotedStr doubles the quotes and leaves wildcards alone. A search
// value therefore goes through MakeLikePattern first and SqlQuotedStr second.
TEST(ADOSimpleBridge, QuotedStrAndLikePattern)
{
    struct Row {
        const char* name;
        std::string in;
        std::string quoted;
        std::string like;
        std::string likeWild;
    };
    // The values with a zero byte are built with an explicit length. Both functions cut there, so
    // "ab", zero, "cd" becomes 'ab'. With wildcards an empty value turns into "%%", which matches
    // any text.
    const Row rows[] = {
        {"empty", "", "''", "", "%%"},
        {"plain", "abc", "'abc'", "abc", "%abc%"},
        {"single quote doubled", "it's", "'it''s'", "it's", "%it's%"},
        {"double quote kept", "a\"b", "'a\"b'", "a\"b", "%a\"b%"},
        {"cut at nul", std::string("ab\0cd", 5), "'ab'", "ab", "%ab%"},
        {"nul first", std::string("\0x", 2), "''", "", "%%"},
        {"every special character", "[]_*%?#", "'[]_*%?#'", "[[][]][_][*][%][?][#]", "%[[][]][_][*][%][?][#]%"},
        {"percent and underscore among letters", W("50%_скидка"), W("'50%_скидка'"), W("50[%][_]скидка"),
         W("%50[%][_]скидка%")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SqlQuotedStr(r.in), r.quoted);
        EXPECT_EQ(MakeLikePattern(r.in, false), r.like);
        EXPECT_EQ(MakeLikePattern(r.in, true), r.likeWild);
    }
}

// LIKE ignores letter case, Cyrillic too, and the bracket escapes of
// MakeLikePattern match their characters literally; a quoted value equal
// to a column name compares as text.
TEST(ADOSimpleBridge, LikeAndQuotedValuesInStatements)
{
    TTestDb db;
    TADOSimpleBridge& b = db.bridge;
    // Several rows are decoys. "50xyскидка" and "abc" would be found if "%_" or "[b]" worked as
    // wildcards, and "same" is the one row whose NAME equals its CODE.
    const char* names[][2] = {
        {"Иванов Пётр", "x"}, {"ИВАНОВА", "x"}, {"иванов", "x"}, {"50%_скидка", "x"}, {"50xyскидка", "x"},
        {"a[b]c", "x"}, {"abc", "x"}, {"CODE", "x"}, {"same", "same"}, {"it's", "x"}, {"*?#", "x"},
    };
    for (auto& n : names)
        ASSERT_EQ(b.ExecSQL("INSERT INTO NAMES (NAME, CODE) VALUES (" + SqlQuotedStr(W(n[0])) + ", " +
                            SqlQuotedStr(W(n[1])) + ")"),
                  1);
    // Joins the names found with "|" in the order of insertion, so one string checks both which
    // rows match and how many. No match gives an empty string.
    auto query = [&](const std::string& where) {
        std::string found;
        TBridgeSelect sel(&b);
        sel.Open("SELECT NAME FROM NAMES WHERE " + where + " ORDER BY N_ID");
        for (; !sel.Eof(); sel.Next()) found.append(found.empty() ? "" : "|").append(sel.FieldAsString(0));
        return found;
    };
    struct Row {
        const char* name;
        std::string where;
        std::string found;
    };
    // Letter case is ignored by LIKE and by plain equality alike: "иван" with wildcards finds
    // three names, while "ИВАНОВ" without them finds only "иванов" and neither longer name. In the
    // CODE row the quoted value is compared as text; unquoted, the next row compares two columns.
    const Row rows[] = {
        {"cyrillic in any case", "NAME LIKE " + SqlQuotedStr(MakeLikePattern(W("иван"), true)),
         W("Иванов Пётр|ИВАНОВА|иванов")},
        {"whole text only without wildcards", "NAME LIKE " + SqlQuotedStr(MakeLikePattern(W("ИВАНОВ"), false)),
         W("иванов")},
        {"yo matches yo in other case", "NAME LIKE " + SqlQuotedStr(MakeLikePattern(W("ПЁТР"), true)),
         W("Иванов Пётр")},
        {"percent and underscore literal", "NAME LIKE " + SqlQuotedStr(MakeLikePattern("%_", true)), W("50%_скидка")},
        {"brackets literal", "NAME LIKE " + SqlQuotedStr(MakeLikePattern("[b]", true)), "a[b]c"},
        {"star, question mark, hash literal", "NAME LIKE " + SqlQuotedStr(MakeLikePattern("*?#", false)), "*?#"},
        {"value equal to a column name is text", "NAME = " + SqlQuotedStr("CODE"), "CODE"},
        {"column against column for contrast", "NAME = CODE", "same"},
        {"quote inside a value", "NAME = " + SqlQuotedStr("it's"), "it's"},
        {"equality ignores case", "NAME = " + SqlQuotedStr(W("ИВАНОВ")), W("иванов")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(query(r.where), r.found);
    }
}

// A damaged file is reported as an unrecognised format, and Repair brings
// its rows back.
TEST(ADOSimpleBridge, DamagedFileAndRepair)
{
    TResources res;
    TTempDir tmp;
    const std::string file = tmp.File("cat.db");
    {
        TADOSimpleBridge b(file);
        b.ScriptResource = "TEST_CAT";
        ASSERT_TRUE(b.Connect());
        // The 200 inserts form one batch, and the result of EndUpdate tells whether it was
        // committed.
        b.BeginUpdate();
        for (int i = 1; i <= 200; ++i)
            b.ExecSQL("INSERT INTO ELEMENTS (EL_ID, EL_NAME) VALUES (?, ?)", {i, W("элемент ") + std::to_string(i)});
        ASSERT_TRUE(b.EndUpdate());
        // Moves the rows from the write-ahead log into the main file and empties the log. The
        // damage done below then hits a file that holds all the data.
        b.Db().Pragma("wal_checkpoint(TRUNCATE)");
    }
    {
        // Opened for reading and writing so that the file isn't truncated. The 16 bytes written
        // cover exactly the signature at the start of an SQLite file; the pages with the rows stay
        // as they were.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.write("this is no database file", 16);
    }
    TADOSimpleBridge b(file);
    b.ScriptResource = "TEST_CAT";
    // A damaged file makes Connect throw, whereas a failed creation makes it return false, so
    // callers have to handle both.
    try {
        b.Connect();
        FAIL() << "a damaged file connected";
    } catch (const localdb::TDbError& e) {
        EXPECT_TRUE(e.IsUnrecognizedFormat());
    }
    EXPECT_FALSE(b.IsConnected());
    EXPECT_TRUE(b.IsUnrecognizedFormat());
    EXPECT_EQ(b.GetLastSqlState(), 3343);
    // Searching backwards from position 0 finds the text only at the very start, so this checks a
    // prefix. The rest of the message comes from the database library and is left open.
    EXPECT_EQ(b.LastError().rfind(W("Не удалось подключиться к базе данных \"") + file + W("\". Ошибка \""), 0), 0u)
        << b.LastError();
    EXPECT_EQ(b.GetErrorsText().rfind(" ErrNumber=3343, Source=SQLite, Description=", 0), 0u) << b.GetErrorsText();
    EXPECT_NE(b.GetErrorsText().find("SQLState=3343, NativeError=3343"), std::string::npos);

    ASSERT_TRUE(b.Repair()) << b.LastError();
    EXPECT_EQ(b.LastError(), "");
    // Repair doesn't leave the bridge connected for the caller to rely on, so it is connected
    // again here. Created must be false: the rows come from the damaged file and not from a new
    // run of the script.
    ASSERT_TRUE(b.Connect()) << b.LastError();
    EXPECT_FALSE(b.Created());
    EXPECT_FALSE(b.IsUnrecognizedFormat());
    TBridgeSelect sel(&b);
    sel.Open("SELECT COUNT(*), MAX(EL_NAME) FROM ELEMENTS");
    EXPECT_EQ(sel.FieldAsInt(0), 200);
    // The maximum is taken over texts: "элемент 99" sorts after "элемент 200" because 9 is greater
    // than 2.
    EXPECT_EQ(sel.FieldAsString(1), W("элемент 99"));

    struct Row {
        const char* name;
        std::string file;
        std::string error;
    };
    // Repair doesn't make a missing database, even with a script set. With an empty name the
    // message has two spaces in a row where the path would stand.
    const Row rows[] = {
        {"missing file", tmp.File("none.db"), W("Файл ") + tmp.File("none.db") + W(" не существует")},
        {"empty name", "", W("Файл  не существует")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TADOSimpleBridge m(r.file);
        m.ScriptResource = "TEST_CAT";
        EXPECT_FALSE(m.Repair());
        EXPECT_EQ(m.LastError(), r.error);
    }
}

// Batches of two threads never interleave: the rows of each batch get
// consecutive numbers, and a batch ended without commit leaves nothing.
TEST(ADOSimpleBridge, BatchesOfTwoThreadsDoNotInterleave)
{
    TTestDb db;
    TADOSimpleBridge& b = db.bridge;
    constexpr int kBatches = 40;
    constexpr int kRows = 5;
    // Both threads share one bridge. BeginUpdate must keep the other thread out until EndUpdate,
    // or rows of two batches would get mixed numbers.
    auto worker = [&](int thread) {
        for (int batch = 0; batch < kBatches; ++batch) {
            b.BeginUpdate();
            // Every fourth batch is ended without commit: 10 of 40 per thread, so 30 batches of 5
            // rows remain for each.
            const bool keep = batch % 4 != 3;
            for (int i = 0; i < kRows; ++i) {
                b.ExecSQL("INSERT INTO NAMES (NAME, CODE) VALUES (?, ?)",
                          {std::to_string(thread), std::to_string(batch)});
                // Offers the other thread a turn between two inserts of one batch, which makes
                // missing exclusion likely to show.
                std::this_thread::yield();
            }
            // True is expected for a dropped batch as well: the result reports whether the ending
            // worked, not whether rows were kept.
            EXPECT_TRUE(b.EndUpdate(keep));
        }
    };
    std::thread t1(worker, 1), t2(worker, 2);
    // The GUI thread's single statements go between batches, never inside.
    for (int i = 0; i < 50; ++i) b.ExecSQL("INSERT INTO NAMES (NAME, CODE) VALUES ('0', '0')");
    t1.join();
    t2.join();

    TBridgeSelect sel(&b);
    // A keyset set is used because the row count is needed before the rows are read. The single
    // statements of the main thread are left out, so 2 * 30 * 5 = 300 rows are expected.
    sel.OpenKeyset("SELECT N_ID, NAME, CODE FROM NAMES WHERE NAME <> '0' ORDER BY N_ID");
    ASSERT_EQ(sel.RecordCount(), 2 * (kBatches - kBatches / 4) * kRows);
    std::map<std::string, std::vector<int>> ids;
    for (; !sel.Eof(); sel.Next()) ids[sel.FieldAsString(1) + "/" + sel.FieldAsString(2)].push_back(sel.FieldAsInt(0));
    for (const auto& [batch, list] : ids) {
        SCOPED_TRACE(batch);
        ASSERT_EQ(list.size(), static_cast<size_t>(kRows));
        // The numbers are read in ascending order and are unique, so five of them spanning 4 must
        // be consecutive. One foreign row inside the batch would widen the span to 5.
        EXPECT_EQ(list.back() - list.front(), kRows - 1);
    }
}

TEST(ADOSimpleBridge, ErrorsAndResultSets)
{
    TTestDb db;
    TADOSimpleBridge& b = db.bridge;
    std::vector<std::string> reported;
    // Collects the reported texts, so that the number of reports per statement can be checked as
    // well as their content.
    struct THandler {
        std::vector<std::string>* out;
        void OnError(TObject*, const std::string& text) { out->push_back(text); }
    } handler{&reported};
    b.OnError = TBridgeErrorEvent(&handler, &THandler::OnError);

    struct Row {
        const char* name;
        std::string sql;
        bool ok;
        std::string errorPart;  // LastError() starts with "ctx Error " and holds it
    };
    // In the last row SQLite could fall back to reading "a" as a text and insert it. The failure
    // expected here shows that double quotes name columns only.
    const Row rows[] = {
        {"good statement", "INSERT INTO NAMES (NAME) VALUES ('a')", true, ""},
        {"missing table", "INSERT INTO NOPE (NAME) VALUES ('a')", false, "NOPE"},
        {"syntax error", "INSERT NAMES (NAME) VALUES (1)", false, "syntax error"},
        {"double quotes are names, not texts", "INSERT INTO NAMES (NAME) VALUES (\"a\")", false, "a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reported.clear();
        // A good statement is expected to leave the error empty, so the text of the row before
        // must not carry over.
        b.SetLastError("");
        EXPECT_EQ(b.TryExecSQL(r.sql, "ctx"), r.ok);
        if (r.ok) {
            EXPECT_TRUE(reported.empty());
            EXPECT_EQ(b.LastError(), "");
        } else {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0], b.LastError());
            EXPECT_EQ(b.LastError().rfind("ctx Error ", 0), 0u) << b.LastError();
            EXPECT_NE(b.LastError().find(r.errorPart), std::string::npos) << b.LastError();
        }
    }

    // More blobs than placeholders: nothing runs.
    try {
        // The parameters are counted from 0: one placeholder takes "x", and "y" has none, so the
        // message names parameter 1.
        b.ExecuteWithBlobs("INSERT INTO ELEMENTS (EL_ID, EL_DATA) VALUES (7, ?)", {"x", "y"});
        ADD_FAILURE() << "no error";
    } catch (const localdb::TDbError& e) {
        EXPECT_EQ(std::string(e.what()), "SQL Error. Parameter \"1\" not found");
    }
    EXPECT_FALSE(b.TableExists("ELEMENTS WHERE EL_ID = 7 AND 1 = 0 UNION SELECT 1 FROM NOPE", ""));
    EXPECT_TRUE(b.FieldExists("ELEMENTS", "el_name"));
    EXPECT_FALSE(b.FieldExists("ELEMENTS", "EL_NONE"));
    // FieldExists answers false only for a missing column; a missing table throws. TableExists
    // answers false in both cases.
    EXPECT_THROW(b.FieldExists("NOPE", "X"), localdb::TDbError);
    // The array elements are lines, not statements: the second insert runs over two of them and
    // ends at its semicolon. The comment after the first is dropped.
    EXPECT_EQ(b.ExecuteScript({"INSERT INTO NAMES (NAME) VALUES ('s1'); // one", "INSERT INTO NAMES (NAME)",
                               "VALUES ('s2');"}),
              0);
    // A failing statement gives its number as a negative result, here the second. The script stops
    // there but isn't undone: s3 stays and s4 is not inserted, which the row count below relies
    // on.
    EXPECT_EQ(b.ExecuteScript({"INSERT INTO NAMES (NAME) VALUES ('s3');", "BAD STATEMENT;",
                               "INSERT INTO NAMES (NAME) VALUES ('s4');"}),
              -2);

    // Readers: keyset sets address rows; forward-only ones answer neutral values.
    TBridgeSelect sel(&b);
    EXPECT_TRUE(sel.Eof());
    EXPECT_EQ(sel.RecNo(), -1);
    EXPECT_EQ(sel.RecordCount(), 0);
    EXPECT_EQ(sel.FieldAsString(0), "");
    EXPECT_THROW(sel.SetRecNo(1), localdb::TDbError);
    // A forward-only set can't look up names or search: the index is -1, and Find hands back the
    // default it was given, here -5.
    sel.Open("SELECT N_ID, NAME FROM NAMES ORDER BY N_ID");
    EXPECT_EQ(sel.FieldIndex("NAME"), -1);
    EXPECT_EQ(sel.Find("NAME = 's1'", true, -5), -5);
    sel.OpenKeyset("SELECT N_ID, NAME FROM NAMES ORDER BY N_ID");
    EXPECT_EQ(sel.RecordCount(), 4);  // a, s1, s2, s3
    EXPECT_EQ(sel.FieldIndex("NAME"), 1);
    // Field names are matched with their case here, unlike in FieldExists, which accepts "el_name"
    // for EL_NAME.
    EXPECT_EQ(sel.FieldIndex("name"), -1);
    EXPECT_EQ(sel.FieldAsString(5), "");
    struct FindRow {
        const char* name;
        std::string criteria;
        bool forward;
        int found;
    };
    // The rows are a, s1, s2, s3 with the numbers 1 to 4, and the result counts from 0, so N_ID =
    // 3 is row 2. Both "*" and "%" work as wildcards in the criteria.
    const FindRow finds[] = {
        {"first row", "NAME = 'a'", true, 0},
        {"last row backward", "NAME LIKE 's*'", false, 3},
        {"first match forward", "NAME LIKE 's%'", true, 1},
        {"number", "N_ID = 3", true, 2},
        {"greater", "N_ID > 1", false, 3},
        {"none", "NAME = 'zz'", true, -1},
    };
    for (const FindRow& f : finds) {
        SCOPED_TRACE(f.name);
        // The search starts at the first or last row and not at the current one: the second case
        // goes backward from row 0 and still finds row 3.
        EXPECT_EQ(sel.Find(f.criteria, f.forward, -1), f.found);
        if (f.found >= 0) {
            // RecNo counts from 1 while Find counts from 0, so the two differ by one after a hit.
            EXPECT_EQ(sel.RecNo(), f.found + 1);
        }
    }
    EXPECT_THROW(sel.Find("NAME ~ 1", true, -1), localdb::TDbError);
    // Both values must match in the same row, so 3 and 4 for one field find nothing. An unknown
    // field gives the default.
    EXPECT_EQ(sel.FindByTwoFields("N_ID", 3, "N_ID", 3, true, -1), 2);
    EXPECT_EQ(sel.FindByTwoFields("N_ID", 3, "N_ID", 4, true, -1), -1);
    EXPECT_EQ(sel.FindByTwoFields("N_ID", 3, "NOPE", 3, true, -9), -9);
    sel.SetRecNo(4);
    EXPECT_EQ(sel.FieldAsString(1), "s3");
    // Only a statement that returns rows can be opened. The failed call also closes the set that
    // was open before it.
    EXPECT_THROW(sel.OpenKeyset("UPDATE NAMES SET CODE = 'c'"), localdb::TDbError);
    EXPECT_FALSE(sel.IsOpen());

    // The same name keeps the connection; another closes it; closed, every
    // statement says so.
    b.SetFileName(b.FileName());
    EXPECT_TRUE(b.IsConnected());
    b.SetFileName(b.FileName() + "2");
    EXPECT_FALSE(b.IsConnected());
    // The static form accepts a null bridge and answers false, so callers need no check of their
    // own.
    EXPECT_FALSE(TADOSimpleBridge::IsConnected(nullptr));
    try {
        b.ExecSQL("SELECT 1");
        ADD_FAILURE() << "no error";
    } catch (const localdb::TDbError& e) {
        EXPECT_EQ(std::string(e.what()), "Connection closed");
    }
    // On a closed connection ExecuteScript throws instead of returning a negative number, which is
    // kept for a failing statement. TryExecSQL turns the same exception into false and puts its
    // context in front of the message.
    EXPECT_THROW(b.ExecuteScript({"SELECT 1"}), localdb::TDbError);
    EXPECT_FALSE(b.TryExecSQL("SELECT 1", "closed"));
    EXPECT_EQ(b.LastError(), "closed Error Connection closed");
}
