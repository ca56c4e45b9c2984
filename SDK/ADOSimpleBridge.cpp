/*
 * Opens, creates and repairs one SQLite file per bridge through platform/localdb, runs statements
 * on it and reads their rows. Connect comes first: it opens the file, or makes it from its
 * creation script, and sets FOpened, which the statement methods and the opening calls of result
 * sets check before they touch FDb. A result set reaches into its bridge for the connection, the
 * recursive lock and the error list, so sets and statements on one file take turns. Failures leave
 * two traces: FErrors holds the code and message of the latest noted one, and FLastError a text
 * for the user. Names and texts stay windows-1251 and become UTF-8 where the file system is
 * called.
 */
#include "SDK/ADOSimpleBridge.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace fs = std::filesystem;
using localdb::TDbError;
using localdb::TDbParams;
using localdb::TDbResult;
using localdb::TDbValue;

namespace {

// SQLite's result codes for the errors the bridge raises itself.
constexpr int kMisuse = 21;  // SQLITE_MISUSE
constexpr int kRange = 25;   // SQLITE_RANGE
constexpr int kError = 1;    // SQLITE_ERROR

// Function-local statics are built at the first call, so the folder can be set or read even while
// other files' static objects are still being initialised.
std::mutex& ResourceLock()
{
    static std::mutex lock;
    return lock;
}

// Guarded by ResourceLock. Empty means that no folder has been settled yet, and
// GetSqlResourceFolder then fills it in.
std::string& ResourceFolder()
{
    static std::string folder;
    return folder;
}

std::string WithSlash(std::string folder)
{
    // An empty name stays empty and does not turn into "/", so setting an empty folder brings back
    // the default one.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// "res/sql/" beside the program, else the source tree's (tests and runs
// from the build folder).
std::string DefaultResourceFolder()
{
    std::error_code ec;
    char buf[4096];
    // readlink writes no terminating NUL and answers the length, or -1 on failure, so the string
    // is built from n and a failure drops through to the source tree.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        const fs::path beside = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path() / "res" / "sql";
        if (fs::is_directory(beside, ec)) return utf8_to_cp1251(WithSlash(beside.string()));
    }
    // Two steps up from this source file: the first parent_path gives the SDK folder, the second
    // the folder that holds both SDK and res.
    const fs::path source = fs::path(__FILE__).parent_path().parent_path() / "res" / "sql";
    return utf8_to_cp1251(WithSlash(source.string()));
}

fs::path ToFs(std::string_view cp1251) { return fs::path(cp1251_to_utf8(cp1251)); }

bool FileExists(std::string_view path)
{
    // The error_code overload does not raise: a path that cannot be examined counts as missing.
    std::error_code ec;
    return fs::exists(ToFs(path), ec);
}

bool ReadWholeFile(const fs::path& path, std::string* text)
{
    // When the file cannot be opened, *text keeps its old content. An empty file is no failure: it
    // gives an empty text and true.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return false;
    *text = out.str();
    return true;
}

void RemoveDbFiles(const std::string& path_cp1251)
{
    const std::string p = cp1251_to_utf8(path_cp1251);
    std::error_code ec;
    // The empty suffix is the database itself, the others are SQLite's write-ahead log, shared
    // memory and rollback journal. A leftover journal could otherwise be applied to a new file of
    // the same name. Files that are not there are passed over.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(p + suffix, ec);
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    // Each line gets its line break back, so the last word of one line does not run into the first
    // word of the next.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The folder part of a file name, with its trailing separator; empty when
// the name has none.
std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Script resources

void SetSqlResourceFolder(std::string folder)
{
    std::lock_guard<std::mutex> lock(ResourceLock());
    ResourceFolder() = WithSlash(std::move(folder));
}

std::string GetSqlResourceFolder()
{
    std::lock_guard<std::mutex> lock(ResourceLock());
    // The default is worked out once, at the first request, and kept. The caller gets a copy made
    // under the lock, so a later SetSqlResourceFolder cannot change it under its hands.
    if (ResourceFolder().empty()) ResourceFolder() = DefaultResourceFolder();
    return ResourceFolder();
}

bool LoadSqlScriptResource(std::string_view name, std::string* script)
{
    // A resource is a plain name, never a path.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    return ReadWholeFile(ToFs(GetSqlResourceFolder() + std::string(name) + ".sql"), script);
}

// ---------------------------------------------------------------------------
// Statement texts

std::string SqlQuotedStr(std::string_view text)
{
    // For example, O'Hara becomes 'O''Hara', quotes included.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string MakeLikePattern(std::string_view text, bool add_wildcards)
{
    // For example, "50%" with wildcards gives "%50[%]%": the inner percent sign is literal, the
    // outer two match any text. Single quotes are not doubled here, so a pattern written into a
    // statement still has to go through SqlQuotedStr.
    static constexpr std::string_view kSpecial = "[]_*%?#";
    std::string out;
    if (add_wildcards) out += '%';
    for (char c : text) {
        if (c == '\0') break;
        if (kSpecial.find(c) != std::string_view::npos) {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    if (add_wildcards) out += '%';
    return out;
}

// ---------------------------------------------------------------------------
// The bridge

TADOSimpleBridge::TADOSimpleBridge(std::string fileName) : FFileName(std::move(fileName)) {}

TADOSimpleBridge::~TADOSimpleBridge()
{
    // An exception leaving a destructor ends the program, so a failing close is swallowed here.
    try {
        FDb.Close();
    } catch (...) {
    }
}

bool TADOSimpleBridge::IsConnected() const
{
    // The lock object takes a non-const bridge, hence the cast. Locking changes nothing a caller
    // of this const method can see.
    TBridgeLock lock(const_cast<TADOSimpleBridge&>(*this));
    return FOpened && FDb.IsOpen();
}

void TADOSimpleBridge::SetFileName(const std::string& fileName)
{
    TBridgeLock lock(*this);
    if (fileName == FFileName) return;
    // The connection belongs to the old name and must be closed before the name changes. The
    // bridge then stays closed until the next Connect. Disconnect takes the lock a second time,
    // which works because it is recursive.
    Disconnect();
    FFileName = fileName;
}

void TADOSimpleBridge::Disconnect()
{
    TBridgeLock lock(*this);
    FDb.Close();
    FOpened = false;
}

std::string TADOSimpleBridge::LastError() const
{
    TBridgeLock lock(const_cast<TADOSimpleBridge&>(*this));
    // The copy is made while the lock is held, so another thread's SetLastError cannot change the
    // text during it.
    return FLastError;
}

void TADOSimpleBridge::SetLastError(std::string text)
{
    TBridgeLock lock(*this);
    FLastError = std::move(text);
}

void TADOSimpleBridge::NoteError(const TDbError& e)
{
    // assign replaces the whole list, so it holds at most one entry and GetLastSqlState speaks of
    // the latest noted failure. FLastError is left to the caller.
    FErrors.assign(1, TBridgeDbError{e.Code(), e.what()});
}

void TADOSimpleBridge::NoteError(const std::exception& e)
{
    // The overload is picked by the type named in the catch clause: whatever is caught as
    // std::exception is filed under kError.
    FErrors.assign(1, TBridgeDbError{kError, e.what()});
}

bool TADOSimpleBridge::LoadScript(std::string* script)
{
    script->clear();
    // A named resource wins outright: when it cannot be read, ScriptFile is not tried instead.
    // With neither named, the empty text makes CreateDatabase build a file without running a
    // statement.
    if (!ScriptResource.empty()) {
        if (LoadSqlScriptResource(ScriptResource, script)) return true;
        FLastError = Format(W("Не удалось найти файл \"%s\""), GetSqlResourceFolder() + ScriptResource + ".sql");
        return false;
    }
    if (ScriptFile.empty()) return true;
    if (!FileExists(ScriptFile) || !ReadWholeFile(ToFs(ScriptFile), script)) {
        FLastError = Format(W("Не удалось найти файл \"%s\""), ScriptFile);
        return false;
    }
    return true;
}

// Makes the file and runs its script as one transaction. A failing
// statement removes the file again.
bool TADOSimpleBridge::CreateDatabase()
{
    std::string script;
    // The script is read before the file is made, so a missing script leaves nothing on disk.
    if (!LoadScript(&script)) return false;
    try {
        FDb.Create(FFileName, "");
    } catch (const std::exception& e) {
        NoteError(e);
        FLastError = Format(W("Не удалось создать базу данных \"%s\". Ошибка \"%s\""), FFileName, std::string(e.what()));
        RemoveDbFiles(FFileName);
        return false;
    }
    try {
        // This uses the connection's own transaction calls. The bridge's BeginUpdate would begin
        // none here, because FOpened is not set until Connect has seen this method succeed.
        FDb.BeginUpdate();
        try {
            for (const std::string& statement : localdb::SplitScript(script)) FDb.Execute(statement);
            FDb.EndUpdate(true);
        } catch (...) {
            // A failure of the rollback is swallowed so that the error which caused it is the one
            // passed on.
            try {
                FDb.EndUpdate(false);
            } catch (...) {
            }
            throw;
        }
    } catch (const TDbError& e) {
        NoteError(e);
        // Close comes before the removal, since an open connection still uses the database and its
        // side files.
        FDb.Close();
        RemoveDbFiles(FFileName);
        FLastError = Format(W("Не удалось создать базу данных \"%s\""), FFileName);
        return false;
    }
    return true;
}

bool TADOSimpleBridge::Connect()
{
    TBridgeLock lock(*this);
    // Cleared before the early return, so a second Connect on an open bridge reports Created() as
    // false and the owner does not fill in first data twice.
    FCreated = false;
    if (FOpened && FDb.IsOpen()) return true;
    FErrors.clear();
    if (!FileExists(FFileName)) {
        // For "a/b/c.db" this is "a/b/", and missing levels are made in one go. A bare file name
        // gives an empty folder and skips the step.
        const std::string folder = FolderOf(FFileName);
        std::error_code ec;
        if (!folder.empty() && !fs::is_directory(ToFs(folder), ec)) {
            fs::create_directories(ToFs(folder), ec);
            if (ec) {
                FLastError = Format(W("Не удалось создать директорию \"%s\""), folder);
                return false;
            }
        }
        if (!CreateDatabase()) return false;
        FCreated = true;
        // FDb.Create has left the new file open, so no separate Open follows.
        FOpened = true;
        return true;
    }
    try {
        FDb.Open(FFileName);
    } catch (const TDbError& e) {
        NoteError(e);
        FLastError = Format(W("Не удалось подключиться к базе данных \"%s\". Ошибка \"%s\""), FFileName,
                            std::string(e.what()));
        // FOpened is still false at this point. Callers have two outcomes to handle: false when
        // making the file failed, an exception when an existing file would not open.
        throw;
    }
    FOpened = true;
    return true;
}

int64_t TADOSimpleBridge::ExecSQL(std::string_view sql, const TDbParams& params)
{
    TBridgeLock lock(*this);
    // Raised outside the try, so a closed connection reaches the caller without an entry in
    // FErrors.
    if (!FOpened) throw TDbError("Connection closed", kMisuse);
    try {
        return FDb.Execute(sql, params);
    } catch (const TDbError& e) {
        NoteError(e);
        throw;
    }
}

bool TADOSimpleBridge::TryExecSQL(std::string_view sql, std::string_view context, const TDbParams& params)
{
    // Kept in a local because FLastError may be overwritten by another thread once the lock is
    // released.
    std::string error;
    {
        // The scope gives back just this level of the lock. Inside a caller's BeginUpdate or Lock
        // the handler below still runs with the lock held.
        TBridgeLock lock(*this);
        try {
            ExecSQL(sql, params);
            return true;
        } catch (const std::exception& e) {
            error = std::string(context) + " Error " + e.what();
            FLastError = error;
        }
    }
    // The handler runs outside the lock: it may log or hand over to the GUI
    // thread.
    DoError(error);
    return false;
}

void TADOSimpleBridge::DoError(const std::string& text)
{
    if (!OnError) return;
    try {
        OnError(static_cast<TObject*>(this), text);
    } catch (...) {
    }
}

int TADOSimpleBridge::ExecuteScript(const std::vector<std::string>& lines)
{
    TBridgeLock lock(*this);
    if (!FOpened) throw TDbError("Connection closed", kMisuse);
    // The lines are joined before splitting, so one statement may span several of them. No
    // transaction is begun here: a caller who wants all or nothing puts the call between
    // BeginUpdate and EndUpdate.
    for (const std::string& statement : localdb::SplitScript(JoinLines(lines))) {
        try {
            FDb.Execute(statement);
        } catch (const TDbError& e) {
            NoteError(e);
            return -2;
        }
    }
    return 0;
}

int64_t TADOSimpleBridge::ExecuteWithBlobs(std::string_view sql, const std::vector<std::string>& blobs)
{
    TBridgeLock lock(*this);
    if (!FOpened) throw TDbError("Connection closed", kMisuse);
    // Placeholders are counted outside string literals, so the check comes
    // before anything runs.
    size_t marks = 0;
    // A doubled quote flips the flag twice and so leaves it as it was: in "values ('it''s ?', ?)"
    // the first mark is inside the literal and the count is 1.
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        else if (c == '?' && !quoted) ++marks;
    }
    // With three blobs and two marks the message names parameter "2", counting from 0. Fewer blobs
    // than marks pass this check.
    if (blobs.size() > marks)
        throw TDbError("SQL Error. Parameter \"" + std::to_string(marks) + "\" not found", kRange);
    TDbParams params;
    for (const std::string& b : blobs) params.emplace_back(localdb::TBlob{b});
    try {
        return FDb.Execute(sql, params);
    } catch (const TDbError& e) {
        NoteError(e);
        // Zero is also the answer for a statement that changed no row, so the result alone does
        // not tell the two apart.
        return 0;
    }
}

bool TADOSimpleBridge::TableExists(std::string_view table, std::string_view columns)
{
    TBridgeLock lock(*this);
    const std::string sql =
        "select top 1 " + (columns.empty() ? std::string("*") : std::string(columns)) + " FROM " + std::string(table);
    try {
        // The probe is declared inside the try, so it is closed again before the method returns.
        // False also comes from a closed connection or an unknown column, and a query that fails
        // here replaces the entry in FErrors.
        TBridgeSelect probe(this);
        probe.Open(sql);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TADOSimpleBridge::FieldExists(std::string_view table, std::string_view field)
{
    TBridgeLock lock(*this);
    TBridgeSelect probe(this);
    probe.Open("select top 1 * FROM " + std::string(table));
    // The names come from the result set's columns, not from a row, so an empty table works too.
    // FieldIndex would not do: it answers -1 for a set opened by Open.
    for (int i = 0; i < probe.FieldCount(); ++i)
        if (localdb::CompareNoCase(probe.FieldName(i), field) == 0) return true;
    return false;
}

int TADOSimpleBridge::GetLastSqlState() const
{
    TBridgeLock lock(const_cast<TADOSimpleBridge&>(*this));
    return FErrors.empty() ? -1 : FErrors.back().code;
}

std::vector<TBridgeDbError> TADOSimpleBridge::Errors() const
{
    TBridgeLock lock(const_cast<TADOSimpleBridge&>(*this));
    return FErrors;
}

std::string TADOSimpleBridge::GetErrorsText() const
{
    std::string text;
    // Errors() hands over a copy, so formatting runs without the lock. Each pass puts the text
    // built so far in front of the next entry.
    for (const TBridgeDbError& e : Errors()) {
        text = Format("%s ErrNumber=%d, Source=%s, Description=%s, HelpFile=%s, HelpContext=%d, SQLState=%s, "
                      "NativeError=%d",
                      text, e.code, "SQLite", e.message, "", 0, std::to_string(e.code), e.code);
    }
    return text;
}

bool TADOSimpleBridge::Repair()
{
    TBridgeLock lock(*this);
    // The repair works on the file by its name, so this bridge's own connection has to let go of
    // it first. It stays closed afterwards, whatever the outcome, and the owner must call Connect
    // again.
    Disconnect();
    if (FFileName.empty() || !FileExists(FFileName)) {
        FLastError = Format(W("Файл %s не существует"), FFileName);
        return false;
    }
    std::string script;
    // Read before the repair starts, so a missing script leaves the damaged file untouched.
    if (!LoadScript(&script)) return false;
    try {
        localdb::LocalDb::Repair(FFileName, script);
    } catch (const std::exception& e) {
        NoteError(e);
        FLastError = Format(W("Не удалось восстановить базу данных %s"), FFileName);
        return false;
    }
    FLastError.clear();
    return true;
}

void TADOSimpleBridge::BeginUpdate()
{
    // Locked by hand because the lock must outlast this call. It is given back by the matching
    // EndUpdate, or below when the start fails.
    FDb.Lock();
    try {
        // Remembered per level because the connection may open between two levels. BeginUpdate
        // before Connect pushes false, a second one after it pushes true: the first EndUpdate then
        // ends a transaction, the second merely unlocks.
        const bool txn = FOpened && FDb.IsOpen();
        if (txn) FDb.BeginUpdate();
        FBatchTxn.push_back(txn);
    } catch (const TDbError& e) {
        NoteError(e);
        FDb.Unlock();
        throw;
    } catch (...) {
        FDb.Unlock();
        throw;
    }
}

bool TADOSimpleBridge::EndUpdate(bool commit)
{
    if (FBatchTxn.empty()) return true;  // not in a batch: nothing to leave
    const bool txn = FBatchTxn.back();
    FBatchTxn.pop_back();
    bool ok = true;
    if (txn) {
        try {
            FDb.EndUpdate(commit);
        } catch (const TDbError& e) {
            NoteError(e);
            FLastError = e.what();
            ok = false;
        }
    }
    // Unlocking comes last, after the transaction has ended and the error fields are written, and
    // it happens after a failed commit too. Otherwise other threads would wait for ever.
    FDb.Unlock();
    return ok;
}

// ---------------------------------------------------------------------------
// Result sets

namespace {

// One comparison of Find's criteria.
struct TCriteria {
    std::string field;
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE"
    // Text for a quoted value, an integer when the whole token reads as one, else a double.
    // Matches picks its way of comparing by this type.
    TDbValue value;
};

// Marked noreturn so that the parser can call it in mid-branch without a return after it. The
// message quotes the criteria as the caller gave them.
[[noreturn]] void BadCriteria(std::string_view criteria)
{
    throw TDbError("Bad find criteria '" + std::string(criteria) + "'", kError);
}

// Reads field, operator and value from left to right. "[Msg No] >= 12" gives the field "Msg No",
// the operator ">=" and the integer 12.
TCriteria ParseCriteria(std::string_view criteria)
{
    std::string_view s = TrimBlanks(criteria);
    TCriteria c;
    size_t i = 0;
    // Brackets allow a name with blanks or operator signs in it. A bare name ends at the first
    // blank or sign, so "ID=5" needs no blanks.
    if (!s.empty() && s[0] == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos) BadCriteria(criteria);
        c.field = std::string(s.substr(1, close - 1));
        i = close + 1;
    } else {
        while (i < s.size() && s[i] != ' ' && s[i] != '=' && s[i] != '<' && s[i] != '>') ++i;
        c.field = std::string(s.substr(0, i));
    }
    if (c.field.empty()) BadCriteria(criteria);
    std::string_view rest = TrimBlanks(s.substr(i));
    // Two-character operators are tried first: otherwise "<= 5" would be taken as "<" with "= 5"
    // left over as the value.
    for (std::string_view op : {"<>", "<=", ">=", "=", "<", ">"}) {
        if (rest.substr(0, op.size()) == op) {
            c.op = std::string(op);
            rest = rest.substr(op.size());
            break;
        }
    }
    // The length test keeps rest[4] in range. The operator is stored in capitals however it was
    // written, because Matches compares it exactly.
    if (c.op.empty() && rest.size() > 4 && localdb::CompareNoCase(rest.substr(0, 4), "LIKE") == 0 &&
        (rest[4] == ' ' || rest[4] == '\'')) {
        c.op = "LIKE";
        rest = rest.substr(4);
    }
    if (c.op.empty()) BadCriteria(criteria);
    rest = TrimBlanks(rest);
    if (!rest.empty() && rest.front() == '\'') {
        std::string text;
        size_t k = 1;
        for (; k < rest.size(); ++k) {
            // Two quotes in a row stand for one, so 'it''s' reads as it's. A single one ends the
            // text.
            if (rest[k] == '\'') {
                if (k + 1 < rest.size() && rest[k + 1] == '\'') {
                    text += '\'';
                    ++k;
                    continue;
                }
                break;
            }
            text += rest[k];
        }
        // The closing quote must be the last character. This refuses both text after it and a
        // literal that is never closed, where k has reached rest.size().
        if (k != rest.size() - 1) BadCriteria(criteria);
        c.value = TDbValue(text);
    } else {
        if (rest.empty() || c.op == "LIKE") BadCriteria(criteria);
        const std::string num(rest);
        int64_t n = 0;
        // Integers are tried first to keep all 64 bits. "1.5" stops at the point and a number too
        // large for int64_t reports an error, so both go on to strtod.
        const auto r = std::from_chars(num.data(), num.data() + num.size(), n);
        if (r.ec == std::errc() && r.ptr == num.data() + num.size()) {
            c.value = TDbValue(n);
        } else {
            char* end = nullptr;
            const double d = std::strtod(num.c_str(), &end);
            // strtod stops at the first character it cannot use, so "12abc" is refused here.
            if (end != num.c_str() + num.size()) BadCriteria(criteria);
            c.value = TDbValue(d);
        }
    }
    return c;
}

bool Matches(const TDbValue& v, const TCriteria& c)
{
    // NULL matches no operator, not even "<>", as in SQL.
    if (v.IsNull()) return false;
    if (c.op == "LIKE") return localdb::JetLike(v.AsString(), c.value.AsString());
    int cmp;
    // Numbers are compared as numbers when both sides are numeric. Otherwise both go by their
    // text, where "10" sorts before "9".
    if (!c.value.IsText() && (v.IsInt() || v.IsReal())) {
        const double a = v.AsReal(), b = c.value.AsReal();
        cmp = a < b ? -1 : a > b ? 1 : 0;
    } else {
        cmp = localdb::CompareNoCase(v.AsString(), c.value.AsString());
    }
    if (c.op == "=") return cmp == 0;
    if (c.op == "<>") return cmp != 0;
    if (c.op == "<") return cmp < 0;
    if (c.op == ">") return cmp > 0;
    if (c.op == "<=") return cmp <= 0;
    // The remaining operator is ">=", since ParseCriteria lets no other through.
    return cmp >= 0;
}

}  // namespace

TBridgeSelect::~TBridgeSelect() { Close(); }

void TBridgeSelect::Close()
{
    // With no result held there is nothing to release, so neither the bridge nor its lock is
    // touched.
    if (!FResult) {
        FOpen = false;
        FKeyset = false;
        return;
    }
    TBridgeLock lock(*FBridge);
    // The destructor comes through here, so an error on closing must not escape. The result is
    // also destroyed while the lock is still held.
    try {
        FResult->Close();
    } catch (...) {
    }
    FResult.reset();
    FOpen = false;
    FKeyset = false;
}

void TBridgeSelect::Open(std::string_view sql, const TDbParams& params)
{
    TBridgeLock lock(*FBridge);
    // The old rows are dropped before the new query runs, so a failing Open leaves the set closed,
    // not on its former result.
    Close();
    if (!FBridge->FOpened) throw TDbError("Connection closed", kMisuse);
    try {
        // The last argument asks for row-by-row reading. FKeyset stays false after Close, which is
        // why RecNo, FieldIndex and Find give their neutral answers on such a set.
        FResult = std::make_unique<TDbResult>(FBridge->FDb.Query(sql, params, false));
    } catch (const TDbError& e) {
        FBridge->NoteError(e);
        throw;
    }
    FOpen = true;
    FRecordsAffected = 0;
}

void TBridgeSelect::OpenKeyset(std::string_view sql, const TDbParams& params)
{
    TBridgeLock lock(*FBridge);
    Close();
    if (!FBridge->FOpened) throw TDbError("Connection closed", kMisuse);
    try {
        FResult = std::make_unique<TDbResult>(FBridge->FDb.Query(sql, params, true));
    } catch (const TDbError& e) {
        FBridge->NoteError(e);
        throw;
    }
    // No columns means that the statement yields no rows at all, unlike a query that merely found
    // none. The result is dropped so that the set counts as closed.
    if (FResult->FieldCount() == 0) {
        FResult.reset();
        throw TDbError("Execute no records", kMisuse);
    }
    FOpen = true;
    FKeyset = true;
    FRecordsAffected = 0;
}

void TBridgeSelect::OpenLazy(std::string_view sql, const TDbParams& params)
{
    TBridgeLock lock(*FBridge);
    Close();
    if (!FBridge->FOpened) throw TDbError("Connection closed", kMisuse);
    try {
        FResult = std::make_unique<TDbResult>(FBridge->FDb.QueryLazy(sql, params));
    } catch (const TDbError& e) {
        FResult.reset();
        FBridge->NoteError(e);
        throw;
    }
    FOpen = true;
    // A lazy set counts as a keyset too, so positions and searches work on it. FindByTwoFields
    // tells them apart by IsLazy.
    FKeyset = true;
    FRecordsAffected = 0;
}

bool TBridgeSelect::Eof() const
{
    // A closed set is at its end, so a loop on !Eof() does not start.
    if (!FResult) return true;
    TBridgeLock lock(*FBridge);
    return FResult->Eof();
}

void TBridgeSelect::Next()
{
    if (!FResult) throw TDbError("Dataset closed", kMisuse);
    TBridgeLock lock(*FBridge);
    try {
        FResult->Next();
    } catch (const TDbError& e) {
        FBridge->NoteError(e);
        throw;
    }
}

int TBridgeSelect::RecNo() const
{
    if (!FResult || !FKeyset) return -1;
    TBridgeLock lock(*FBridge);
    // Rows count from 0 in the result and from 1 for callers: row 0 is record 1. SetRecNo takes
    // the 1 off again, so a row number from Find needs 1 added before it is passed there.
    return FResult->Row() + 1;
}

void TBridgeSelect::SetRecNo(int position)
{
    if (!FResult) throw TDbError("Dataset closed", kMisuse);
    TBridgeLock lock(*FBridge);
    FResult->SetRow(position - 1);
}

int TBridgeSelect::RecordCount() const
{
    if (!FResult) return 0;
    TBridgeLock lock(*FBridge);
    return FResult->RecordCount();
}

std::string TBridgeSelect::FieldName(int index) const
{
    if (!FResult) return {};
    TBridgeLock lock(*FBridge);
    return FResult->FieldName(index);
}

int TBridgeSelect::FieldCount() const
{
    if (!FResult) return 0;
    TBridgeLock lock(*FBridge);
    return FResult->FieldCount();
}

std::string TBridgeSelect::FieldAsString(int index) const
{
    if (!FResult) return {};
    TBridgeLock lock(*FBridge);
    return FResult->Field(index).AsString();
}

int TBridgeSelect::FieldAsInteger(int index) const
{
    // A value outside the range of int does not survive this cast. Such columns are to be read
    // with FieldAsInt64.
    return static_cast<int>(FieldAsInt64(index));
}

int64_t TBridgeSelect::FieldAsInt64(int index) const
{
    if (!FResult) return 0;
    TBridgeLock lock(*FBridge);
    return FResult->Field(index).AsInt();
}

int TBridgeSelect::FieldIndex(std::string_view name) const
{
    if (!FResult || !FKeyset) return -1;
    TBridgeLock lock(*FBridge);
    return FResult->FieldIndex(name);
}

bool TBridgeSelect::FieldToStream(int index, std::string* stream) const
{
    if (!FResult) return false;
    TBridgeLock lock(*FBridge);
    // The bytes are copied while the lock is held and the set stands on this row. For a value that
    // is no BLOB, *stream keeps its content.
    const localdb::TBlob* blob = FResult->Field(index).AsBlob();
    if (!blob) return false;
    *stream = blob->bytes;
    return true;
}

int TBridgeSelect::Find(std::string_view criteria, bool forward, int def)
{
    if (!FResult || !FKeyset) return def;
    TBridgeLock lock(*FBridge);
    // Parsed before any row is looked at, so unreadable criteria raise even on an empty set.
    const TCriteria c = ParseCriteria(criteria);
    // Field names compare without regard to case here, as in SQL.
    int field = -1;
    for (int i = 0; i < FResult->FieldCount() && field < 0; ++i)
        if (localdb::CompareNoCase(FResult->FieldName(i), c.field) == 0) field = i;
    if (field < 0) throw TDbError("Unknown field '" + c.field + "' in find criteria", kError);
    const int count = FResult->RecordCount();
    for (int k = 0; k < count; ++k) {
        // Backward with five rows, k = 0 to 4 visits rows 4 to 0. The answer is the row number in
        // the set, not the count of steps.
        const int row = forward ? k : count - 1 - k;
        // The search moves the set itself, so the former position is lost even when nothing
        // matches. On a lazy set each step also fetches a row.
        FResult->SetRow(row);
        if (Matches(FResult->Field(field), c)) return row;
    }
    FResult->SetRow(count);  // ran off the end
    return def;
}

int TBridgeSelect::FindByTwoFields(std::string_view findField, int findValue, std::string_view checkField,
                                   int checkValue, bool forward, int def)
{
    if (!FResult || !FKeyset) return def;
    TBridgeLock lock(*FBridge);
    if (FResult->IsLazy()) {
        // The database finds the row; the set only places it among its keys.
        const std::string cond = std::string(findField) + "=? AND " + std::string(checkField) + "=?";
        // The values are bound in the order of the marks in cond: findValue first, then
        // checkValue.
        const int row = FResult->FindLazy(cond, {findValue, checkValue}, forward);
        if (row < 0) return def;
        // The row may have been deleted since its key was read, and moving to it then raises. Its
        // number is still answered, so the caller cannot take it that the set stands on a readable
        // row.
        try {
            FResult->SetRow(row);
        } catch (const TDbError&) {
        }
        return row;
    }
    const int check = FieldIndex(checkField);
    const int find = FieldIndex(findField);
    // Unlike Find, an unknown field gives def here and does not raise, and the names must match
    // exactly.
    if (check < 0 || find < 0) return def;
    const int count = FResult->RecordCount();
    for (int k = 0; k < count; ++k) {
        const int row = forward ? k : count - 1 - k;
        FResult->SetRow(row);
        if (FResult->Field(find).AsInt() == findValue && FResult->Field(check).AsInt() == checkValue) return row;
    }
    FResult->SetRow(count);
    return def;
}
