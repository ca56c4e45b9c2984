// Database files for the installer's tests, made through the client's
// bridge from the real creation scripts, filled and then partly emptied so
// that compaction has room to give back; what a reader sees of a file; the
// programs the tests run.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/exec_args.h"
#include "platform/localdb/localdb.h"

namespace kyvtest {

namespace fs = std::filesystem;

// The creation scripts of the source tree.
inline void UseSourceScripts() { SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/"); }

// The script the task database is made from: the task script when the tree
// has one, else the catalogue's (any schema serves: the walk only needs a
// database of that name).
inline std::string TaskScriptResource()
{
    std::string script;
    return LoadSqlScriptResource("SQL_TASK", &script) ? "SQL_TASK" : "SQL_CATALOG";
}

// Rows added and mostly deleted again: MSGS of a history, a table of its
// own in any other database.
inline void Bloat(TADOSimpleBridge& db, bool history, int rows, int first = 0)
{
    db.BeginUpdate();
    for (int i = first; i < first + rows; ++i) {
        const std::string text = W("Сообщение номер ") + std::to_string(i) + std::string(400, 'x');
        if (history)
            db.ExecSQL("INSERT INTO MSGS (MSG_SER_ID, MSG_NUM_ID, USER_ID, MSG_DIRECTION, MSG_DATE, MSG_CONTENT) "
                       "VALUES (1, ?, ?, 1, ?, ?)",
                       {i, 1000 + i % 7, 1700000000 + i, text});
        else
            db.ExecSQL("INSERT INTO FILL_ROWS (N, T) VALUES (?, ?)", {i, text});
    }
    EXPECT_TRUE(db.EndUpdate(true));
    if (history)
        db.ExecSQL("DELETE FROM MSGS WHERE MSG_NUM_ID % 4 <> 0");
    else
        db.ExecSQL("DELETE FROM FILL_ROWS WHERE N % 4 <> 0");
}

// Makes a database file from the named creation script. A history is made
// without the two MSGS indexes (as older installations have it).
inline void MakeDatabase(const std::string& path, const std::string& resource, int rows = 400)
{
    const bool history = resource == "SQL_HISTORY";
    TADOSimpleBridge db(path);
    db.ScriptResource = resource;
    ASSERT_TRUE(db.Connect()) << db.LastError();
    ASSERT_TRUE(db.Created());
    if (history) {
        db.ExecSQL("DROP INDEX MSGS_USER_INDEX");
        db.ExecSQL("DROP INDEX MSGS_DATE_INDEX");
    } else {
        db.ExecSQL("CREATE TABLE FILL_ROWS (N LONG, T MEMO)");
    }
    Bloat(db, history, rows);
    db.Disconnect();
}

// Fills a file again and empties most of it.
inline void BloatAgain(const std::string& path, int first)
{
    TADOSimpleBridge db(path);
    ASSERT_TRUE(db.Connect());
    Bloat(db, fs::path(path).filename() == "history.mdb", 400, first);
    db.Disconnect();
}

// What a reader sees: the integrity check and every row of every table in
// rowid order (the indexes are looked at with Indexes).
inline std::string Content(const std::string& path)
{
    localdb::LocalDb db;
    db.Open(path);
    std::ostringstream out;
    out << "integrity=" << db.Pragma("integrity_check") << "\n";
    std::vector<std::string> tables;
    for (localdb::TDbResult r = db.Query("SELECT type, name, sql FROM sqlite_master ORDER BY name"); !r.Eof(); r.Next()) {
        if (r.Field(0).AsString() == "table" && r.Field(1).AsString().rfind("sqlite_", 0) != 0)
            tables.push_back(r.Field(1).AsString());
    }
    for (const std::string& t : tables) {
        out << "[" << t << "]\n";
        for (localdb::TDbResult r = db.Query("SELECT * FROM \"" + t + "\" ORDER BY rowid"); !r.Eof(); r.Next()) {
            // The first field as it is, the row as a hash (short failure
            // messages).
            std::string row;
            for (int i = 0; i < r.FieldCount(); ++i)
                row += r.Field(i).AsString() + "|";
            out << r.Field(0).AsString() << " " << std::hash<std::string>{}(row) << "\n";
        }
    }
    return out.str();
}

// The names of the indexes on a table.
inline std::vector<std::string> Indexes(const std::string& path, const std::string& table)
{
    localdb::LocalDb db;
    db.Open(path);
    std::vector<std::string> names;
    for (localdb::TDbResult r = db.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                         "AND sql IS NOT NULL ORDER BY name",
                                         {table});
         !r.Eof(); r.Next())
        names.push_back(r.Field(0).AsString());
    return names;
}

inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The entries of a folder (names, sorted).
inline std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Runs a program to its end with its output in files of `dir`.
inline TRun RunProgram(const std::vector<std::string>& argv, const fs::path& dir,
                       const std::vector<std::string>& env = {})
{
    TExecArgs args(argv, env);
    const std::string out = (dir / "run.out").string(), err = (dir / "run.err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        args.Exec();
        _exit(127);
    }
    TRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.Exit = WEXITSTATUS(status);
    run.Out = FileBytes(out);
    run.Err = FileBytes(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

}  // namespace kyvtest
