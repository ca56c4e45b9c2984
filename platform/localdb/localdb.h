#pragma once
// The client's local databases: one SQLite file per database, reached through
// one connection guarded by a recursive lock. Statements are written in the
// Jet dialect the client has always used and are translated outside string
// literals before SQLite sees them. Text goes in and comes out as
// windows-1251; the file holds UTF-8 so the sqlite3 tool can read it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace localdb {

// The Jet error code of an unrecognised (in practice damaged) database file.
constexpr int kUnrecognizedFormat = 3343;

// A failure of the database layer. The message is windows-1251; code is
// SQLite's extended result code, or kUnrecognizedFormat for a damaged file.
class TDbError : public std::runtime_error {
public:
    TDbError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }
    bool IsUnrecognizedFormat() const { return code_ == kUnrecognizedFormat; }

private:
    int code_;
};

// Raw bytes of a BLOB column (kept apart from text, which is converted).
struct TBlob {
    std::string bytes;
    bool operator==(const TBlob&) const = default;
};

// One value of a row or of a bound parameter. Text is windows-1251.
class TDbValue {
public:
    TDbValue() = default;
    TDbValue(std::nullptr_t) {}
    TDbValue(int v) : v_(int64_t{v}) {}
    TDbValue(int64_t v) : v_(v) {}
    TDbValue(double v) : v_(v) {}
    TDbValue(std::string text) : v_(std::move(text)) {}
    TDbValue(const char* text) : v_(std::string(text)) {}
    TDbValue(TBlob blob) : v_(std::move(blob)) {}

    bool IsNull() const { return v_.index() == 0; }
    bool IsInt() const { return v_.index() == 1; }
    bool IsReal() const { return v_.index() == 2; }
    bool IsText() const { return v_.index() == 3; }
    bool IsBlob() const { return v_.index() == 4; }
    // Conversions answer a neutral value (empty, 0) where none exists.
    std::string AsString() const;  // NULL -> empty; numbers in decimal; blob bytes as they are
    int64_t AsInt() const;         // NULL and unparsable text -> 0; reals truncated
    double AsReal() const;
    const TBlob* AsBlob() const { return std::get_if<TBlob>(&v_); }
    bool operator==(const TDbValue&) const = default;

private:
    std::variant<std::monostate, int64_t, double, std::string, TBlob> v_;
};

using TDbParams = std::vector<TDbValue>;

class LocalDb;

// The rows of one SELECT. A forward-only set steps the statement row by row
// (each step under the database lock); a keyset set loads every row at open
// and addresses them by index; a lazy keyset set reads only the rows' keys
// (SQLite rowids) at open and a row's columns when it is moved to, so that a
// table of any length opens at once. A set must not outlive its database.
class TDbResult {
public:
    TDbResult(const TDbResult&) = delete;
    TDbResult& operator=(const TDbResult&) = delete;
    TDbResult(TDbResult&&) noexcept;
    TDbResult& operator=(TDbResult&&) noexcept;
    ~TDbResult();

    bool IsKeyset() const { return keyset_; }
    bool IsLazy() const { return lazy_; }
    bool Eof() const { return eof_; }
    void Next();  // raises TDbError on a failing step
    int FieldCount() const { return static_cast<int>(names_.size()); }
    const std::string& FieldName(int index) const;  // windows-1251; empty out of range
    int FieldIndex(std::string_view name) const;    // exact match, -1 when absent
    // The value of a column of the current row; NULL out of range or at Eof.
    const TDbValue& Field(int index) const;
    // Keyset sets only (a forward-only set answers -1 and ignores SetRow).
    int RecordCount() const;
    int Row() const;          // 0-based index of the current row
    // Past the end gives Eof. A lazy set reads the row now and raises
    // TDbError when that fails or the row was deleted since the open (the
    // set then stands on the row with every column NULL).
    void SetRow(int index);
    // Lazy sets: the 0-based index of the first row, in the set's order
    // searched forward or from the last row backward, that also satisfies
    // the condition (Jet SQL over the set's table, with its parameters);
    // -1 when none does. Raises TDbError for a condition that fails.
    int FindLazy(std::string_view condition, const TDbParams& params, bool forward);
    void Close();

private:
    friend class LocalDb;
    TDbResult(LocalDb* db, sqlite3_stmt* stmt, bool keyset);
    // A lazy set: the keys in the set's order and the statement that reads
    // one row by its key.
    TDbResult(LocalDb* db, std::vector<int64_t> keys, sqlite3_stmt* rowStmt, std::string table);
    void Fetch();  // reads the current statement row into row_

    LocalDb* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;  // forward-only: owned until the end
    bool keyset_ = false;
    bool eof_ = true;
    std::vector<std::string> names_;
    std::vector<TDbValue> row_;                  // forward-only: the current row
    std::vector<std::vector<TDbValue>> rows_;    // keyset: every row
    int pos_ = 0;
    bool lazy_ = false;
    std::vector<int64_t> keys_;                  // lazy: the rowids in order
    std::string table_;                          // lazy: the table (Jet name)
};

// One database file. Every member may be called from any thread; each call
// holds the lock for its duration, and a caller may hold it across calls
// with Lock/Unlock or BeginUpdate/EndUpdate.
class LocalDb {
public:
    LocalDb();
    ~LocalDb();
    LocalDb(const LocalDb&) = delete;
    LocalDb& operator=(const LocalDb&) = delete;

    // Opens an existing file; a damaged one raises TDbError with
    // kUnrecognizedFormat, a missing one a TDbError as well.
    void Open(const std::string& path);
    // Creates a new file (with its missing folders) from a Jet script and
    // opens it. The whole script runs as one transaction; when a statement
    // fails the file is removed again and the statement's error is raised.
    // An existing file raises without being touched.
    void Create(const std::string& path, std::string_view script);
    void Close();
    bool IsOpen() const;
    const std::string& Path() const { return path_; }

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // A batch of writes as one transaction, holding the lock from
    // BeginUpdate to its EndUpdate (called by the same thread, also when the
    // batch failed). Calls nest; the outermost EndUpdate commits, unless any
    // level asked for a rollback; a failing COMMIT rolls back and raises.
    void BeginUpdate();
    void EndUpdate(bool commit);

    // Runs one statement with its parameters bound in order; answers the
    // number of rows changed.
    int64_t Execute(std::string_view sql, const TDbParams& params = {});
    // Runs every statement of a script; raises at the first failure (the
    // statements before it stay unless the caller's transaction rolls back).
    void ExecuteScript(std::string_view script);
    TDbResult Query(std::string_view sql, const TDbParams& params = {}, bool keyset = false);
    // A lazy keyset set of "SELECT [TOP n] <columns> FROM <table> [WHERE
    // ...] [ORDER BY ...]" over one table with rowids: the keys are read now,
    // each row when the set is moved to it. Raises TDbError for another
    // statement shape.
    TDbResult QueryLazy(std::string_view sql, const TDbParams& params = {});
    int64_t LastInsertId();
    // Value of a pragma (e.g. "journal_mode") as text.
    std::string Pragma(std::string_view name);
    // How long a statement (and the opening of a file) waits for another
    // connection's lock before it fails with SQLITE_BUSY; applies to the
    // open connection and to the files opened later. Five minutes unless set.
    void SetBusyTimeout(int ms);

    // Copies what can be read of a (damaged) file into a fresh file built
    // from the script and puts it in place of the original. On failure the
    // original stays as it was and TDbError is raised. The file must not be
    // open in this process.
    static void Repair(const std::string& path, std::string_view script);
    // Compacts an existing file in place (SQLite's VACUUM, then the
    // write-ahead log folded back into the file so the file itself
    // shrinks). The rebuild is one transaction: a failure at any point
    // leaves the original content, and a connection of another process
    // keeps working on the same, valid file. Waits at most busyMs for
    // another connection's write lock, then raises TDbError with
    // SQLITE_BUSY; any other failure raises TDbError as well.
    static void Compact(const std::string& path, int busyMs);

private:
    friend class TDbResult;
    // A statement of that text, ready (from the cache of released ones, else
    // prepared) with the parameters bound.
    sqlite3_stmt* Prepare(std::string_view sql, const TDbParams& params);
    // Done with a statement from Prepare: reset and kept for its text, or
    // finalized. Forget: the caller finalized it.
    void Release(sqlite3_stmt* st);
    void Forget(sqlite3_stmt* st);
    // Finalizes every kept statement.
    void DropIdle();
    [[noreturn]] void Fail(int rc);
    void OpenHandle(const std::string& path, bool create);

    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string path_;
    int busy_timeout_ms_;
    int update_depth_ = 0;
    bool update_failed_ = false;
    // Released statements by their text, and the text of every statement
    // Prepare made that is not finalized yet.
    static constexpr size_t kIdlePerText = 4;
    static constexpr size_t kIdleLimit = 256;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
    struct TStmtKey {
        std::string Text;
        unsigned Gen = 0;  // schemaGen_ when it was prepared
    };
    std::unordered_map<sqlite3_stmt*, TStmtKey> keys_;
    size_t idleCount_ = 0;
    unsigned schemaGen_ = 0;  // counts the schema changes made here
};

// Jet SQL to SQLite SQL, outside string literals: SELECT TOP n -> LIMIT n,
// WITH PRIMARY dropped, column types of CREATE/ALTER TABLE mapped (text
// types -> TEXT COLLATE NOCASE, integer types -> INTEGER, binary types ->
// BLOB, COUNTER -> INTEGER PRIMARY KEY AUTOINCREMENT).
std::string TranslateJetSql(std::string_view sql);
// A script's statements: "//" comments cut to the end of the line, split at
// ";" outside string literals, blanks trimmed, empty statements skipped.
std::vector<std::string> SplitScript(std::string_view script);
// Jet LIKE over windows-1251 text: "*" and "%" any run, "?" and "_" one
// character, "#" one digit, "[...]" a set with ranges and "!" negation;
// letters (Latin and Cyrillic) compare without regard to case.
bool JetLike(std::string_view text, std::string_view pattern);
// A windows-1251 character in upper case (Latin and Cyrillic letters).
unsigned char FoldCp1251(unsigned char c);
// The place of a windows-1251 character in case-insensitive order (below
// 0x200): letters in alphabetical order, Ё right after Е.
unsigned SortKeyCp1251(unsigned char c);
// Case-insensitive order of two windows-1251 texts (<0, 0, >0).
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace localdb
