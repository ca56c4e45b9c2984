// The local database connection, its result sets and the repair of a
// damaged file.
#include "platform/localdb/localdb.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/core/cp1251.h"

namespace localdb {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 300000;  // statements may wait this long for another writer

bool IsCorrupt(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

[[noreturn]] void Raise(sqlite3* db, int rc, const std::string& path) {
    if (IsCorrupt(rc))
        throw TDbError("Unrecognized database format '" + path + "'.", kUnrecognizedFormat);
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw TDbError(utf8_to_cp1251(msg ? msg : "unknown error"), rc);
}

// Text collation of every TEXT column: case-insensitive for Latin and
// Cyrillic. It takes the name NOCASE so the sqlite3 tool can still read
// the files (with its own ASCII-only rule).
// Reads the character at i of UTF-8 text and answers its sort key: that of
// its windows-1251 form, or a value above those (in code point order) for
// characters without a windows-1251 form and for malformed bytes.
uint32_t NextKey(const unsigned char* s, int n, int& i) {
    const unsigned char c = s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n) {
        ++i;
        return 0x200u + 0x110000u + c;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            ++i;
            return 0x200u + 0x110000u + c;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += len;
    const int b = unicode_to_cp1251(cp);
    if (b < 0) return 0x200u + cp;
    return SortKeyCp1251(static_cast<unsigned char>(b));
}

int CollateNoCase(void*, int la, const void* a, int lb, const void* b) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    int i = 0, j = 0;
    while (i < la && j < lb) {
        const uint32_t kx = NextKey(x, la, i);
        const uint32_t ky = NextKey(y, lb, j);
        if (kx != ky) return kx < ky ? -1 : 1;
    }
    return (i < la) - (j < lb);
}

// A LIKE pattern prepared once per statement: its windows-1251 text and,
// for the common "contains this text" pattern (wildcards at both ends,
// special characters bracketed one by one), the folded text to look for.
struct TLikePattern {
    std::string pattern;
    bool contains = false;
    std::string needle;  // folded
};

TLikePattern* PrepareLikePattern(std::string_view utf8) {
    auto* lp = new TLikePattern;
    lp->pattern = utf8_to_cp1251(utf8);
    const std::string& p = lp->pattern;
    if (p.size() >= 2 && (p.front() == '%' || p.front() == '*') && (p.back() == '%' || p.back() == '*')) {
        bool plain = true;
        std::string needle;
        const size_t last = p.size() - 2;  // the interior is p[1..last]
        for (size_t i = 1; i <= last && plain; ++i) {
            const char c = p[i];
            if (c == '[') {
                // Only a one-character set "[x]" is a literal x.
                if (i + 2 <= last && p[i + 2] == ']' && p[i + 1] != '!') {
                    needle += static_cast<char>(FoldCp1251(static_cast<unsigned char>(p[i + 1])));
                    i += 2;
                } else {
                    plain = false;
                }
            } else if (c == '%' || c == '*' || c == '?' || c == '_' || c == '#' || c == ']') {
                plain = false;
            } else {
                needle += static_cast<char>(FoldCp1251(static_cast<unsigned char>(c)));
            }
        }
        if (plain) {
            lp->contains = true;
            lp->needle = std::move(needle);
        }
    }
    return lp;
}

// like(pattern, text) with Jet's rules: X LIKE Y calls like(Y, X).
void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* lp = static_cast<TLikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (!lp) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const int pn = sqlite3_value_bytes(argv[0]);
        lp = PrepareLikePattern(std::string_view(p ? p : "", p ? pn : 0));
        sqlite3_set_auxdata(ctx, 0, lp, [](void* d) { delete static_cast<TLikePattern*>(d); });
        // SQLite may drop the value at once; then it is read again per row.
        if (!(lp = static_cast<TLikePattern*>(sqlite3_get_auxdata(ctx, 0)))) {
            const auto* p2 = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            std::unique_ptr<TLikePattern> once(
                    PrepareLikePattern(std::string_view(p2 ? p2 : "", p2 ? sqlite3_value_bytes(argv[0]) : 0)));
            const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
            const std::string text = utf8_to_cp1251(std::string_view(t ? t : "", t ? sqlite3_value_bytes(argv[1]) : 0));
            sqlite3_result_int(ctx, JetLike(text, once->pattern) ? 1 : 0);
            return;
        }
    }
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const int tn = sqlite3_value_bytes(argv[1]);
    std::string text = utf8_to_cp1251(std::string_view(t ? t : "", t ? tn : 0));
    if (lp->contains) {
        for (char& c : text) c = static_cast<char>(FoldCp1251(static_cast<unsigned char>(c)));
        sqlite3_result_int(ctx, text.find(lp->needle) != std::string::npos ? 1 : 0);
        return;
    }
    sqlite3_result_int(ctx, JetLike(text, lp->pattern) ? 1 : 0);
}

TDbValue ColumnValue(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: return TDbValue(static_cast<int64_t>(sqlite3_column_int64(st, i)));
        case SQLITE_FLOAT: return TDbValue(sqlite3_column_double(st, i));
        case SQLITE_TEXT: {
            const auto* s = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return TDbValue(utf8_to_cp1251(std::string_view(s ? s : "", s ? sqlite3_column_bytes(st, i) : 0)));
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const char*>(sqlite3_column_blob(st, i));
            return TDbValue(TBlob{std::string(b ? b : "", b ? sqlite3_column_bytes(st, i) : 0)});
        }
        default: return TDbValue();
    }
}

void RemoveDbFiles(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path + "-wal", ec);
    fs::remove(path + "-shm", ec);
    fs::remove(path + "-journal", ec);
}

const TDbValue kNull;
const std::string kEmpty;

}  // namespace

// ---- values ----

std::string TDbValue::AsString() const {
    switch (v_.index()) {
        case 1: return std::to_string(std::get<int64_t>(v_));
        case 2: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(v_));
            return buf;
        }
        case 3: return std::get<std::string>(v_);
        case 4: return std::get<TBlob>(v_).bytes;
        default: return {};
    }
}

int64_t TDbValue::AsInt() const {
    switch (v_.index()) {
        case 1: return std::get<int64_t>(v_);
        case 2: {
            double d = std::get<double>(v_);
            if (!(d > -9.2e18 && d < 9.2e18)) return 0;
            return static_cast<int64_t>(d);
        }
        case 3: {
            const std::string& s = std::get<std::string>(v_);
            size_t b = s.find_first_not_of(' ');
            if (b == std::string::npos) return 0;
            int64_t v = 0;
            const char* first = s.data() + b;
            if (*first == '+') ++first;
            auto r = std::from_chars(first, s.data() + s.size(), v);
            return r.ec == std::errc() ? v : 0;
        }
        default: return 0;
    }
}

double TDbValue::AsReal() const {
    switch (v_.index()) {
        case 1: return static_cast<double>(std::get<int64_t>(v_));
        case 2: return std::get<double>(v_);
        case 3: return std::strtod(std::get<std::string>(v_).c_str(), nullptr);
        default: return 0;
    }
}

// ---- result sets ----

TDbResult::TDbResult(LocalDb* db, sqlite3_stmt* stmt, bool keyset) : db_(db), stmt_(stmt), keyset_(keyset) {
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        names_.push_back(utf8_to_cp1251(name ? name : ""));
    }
    if (keyset_) {
        // Rows are read completely now; the statement is not kept.
        for (;;) {
            int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                sqlite3_finalize(stmt_);
                db_->Forget(stmt_);
                stmt_ = nullptr;
                Raise(db_->db_, rc, db_->path_);
            }
            std::vector<TDbValue> row;
            for (int i = 0; i < n; ++i) row.push_back(ColumnValue(stmt, i));
            rows_.push_back(std::move(row));
        }
        db_->Release(stmt_);
        stmt_ = nullptr;
        eof_ = rows_.empty();
    } else {
        eof_ = false;
        Fetch();
    }
}

TDbResult::TDbResult(TDbResult&& o) noexcept { *this = std::move(o); }

TDbResult& TDbResult::operator=(TDbResult&& o) noexcept {
    if (this != &o) {
        Close();
        db_ = o.db_;
        stmt_ = o.stmt_;
        keyset_ = o.keyset_;
        eof_ = o.eof_;
        names_ = std::move(o.names_);
        row_ = std::move(o.row_);
        rows_ = std::move(o.rows_);
        pos_ = o.pos_;
        lazy_ = o.lazy_;
        keys_ = std::move(o.keys_);
        table_ = std::move(o.table_);
        o.stmt_ = nullptr;
        o.eof_ = true;
    }
    return *this;
}

TDbResult::~TDbResult() { Close(); }

void TDbResult::Close() {
    if (stmt_) {
        std::lock_guard<std::recursive_mutex> lock(db_->mutex_);
        db_->Release(stmt_);
        stmt_ = nullptr;
    }
    eof_ = true;
    row_.clear();
    rows_.clear();
    keys_.clear();
    pos_ = 0;
}

void TDbResult::Fetch() {
    std::lock_guard<std::recursive_mutex> lock(db_->mutex_);
    int rc = sqlite3_step(stmt_);
    row_.clear();
    if (rc == SQLITE_ROW) {
        for (int i = 0; i < FieldCount(); ++i) row_.push_back(ColumnValue(stmt_, i));
        return;
    }
    if (rc == SQLITE_DONE) {
        db_->Release(stmt_);
    } else {
        sqlite3_finalize(stmt_);
        db_->Forget(stmt_);
    }
    stmt_ = nullptr;
    eof_ = true;
    if (rc != SQLITE_DONE) Raise(db_->db_, rc, db_->path_);
}

void TDbResult::Next() {
    if (eof_) return;
    if (lazy_) {
        SetRow(pos_ + 1);
        return;
    }
    ++pos_;
    if (keyset_) {
        eof_ = pos_ >= static_cast<int>(rows_.size());
    } else {
        Fetch();
    }
}

const std::string& TDbResult::FieldName(int index) const {
    return index >= 0 && index < FieldCount() ? names_[index] : kEmpty;
}

int TDbResult::FieldIndex(std::string_view name) const {
    for (int i = 0; i < FieldCount(); ++i)
        if (names_[i] == name) return i;
    return -1;
}

const TDbValue& TDbResult::Field(int index) const {
    if (eof_ || index < 0 || index >= FieldCount()) return kNull;
    const std::vector<TDbValue>& row = keyset_ && !lazy_ ? rows_[pos_] : row_;
    return index < static_cast<int>(row.size()) ? row[index] : kNull;
}

int TDbResult::RecordCount() const {
    if (lazy_) return static_cast<int>(keys_.size());
    return keyset_ ? static_cast<int>(rows_.size()) : -1;
}

int TDbResult::Row() const { return pos_; }

void TDbResult::SetRow(int index) {
    if (!keyset_) return;
    pos_ = index < 0 ? 0 : index;
    if (!lazy_) {
        eof_ = pos_ >= static_cast<int>(rows_.size());
        return;
    }
    eof_ = pos_ >= static_cast<int>(keys_.size());
    row_.clear();
    if (eof_ || !stmt_) return;
    std::lock_guard<std::recursive_mutex> lock(db_->mutex_);
    sqlite3_reset(stmt_);
    sqlite3_bind_int64(stmt_, 1, keys_[pos_]);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        for (int i = 0; i < FieldCount(); ++i) row_.push_back(ColumnValue(stmt_, i));
    // Reset at once: a statement left on a row would hold its read
    // snapshot open and keep the WAL from being checkpointed.
    sqlite3_reset(stmt_);
    if (rc == SQLITE_ROW) return;
    row_.assign(static_cast<size_t>(FieldCount()), TDbValue());
    if (rc == SQLITE_DONE) throw TDbError("Row deleted", SQLITE_NOTFOUND);
    Raise(db_->db_, rc, db_->path_);
}

TDbResult::TDbResult(LocalDb* db, std::vector<int64_t> keys, sqlite3_stmt* rowStmt, std::string table)
    : db_(db), stmt_(rowStmt), keyset_(true), lazy_(true), keys_(std::move(keys)), table_(std::move(table)) {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        names_.push_back(utf8_to_cp1251(name ? name : ""));
    }
    eof_ = keys_.empty();
    if (!eof_) SetRow(0);
}

int TDbResult::FindLazy(std::string_view condition, const TDbParams& params, bool forward) {
    if (!lazy_ || !db_) return -1;
    std::lock_guard<std::recursive_mutex> lock(db_->mutex_);
    std::vector<int64_t> hits;
    {
        TDbResult q = db_->Query("SELECT rowid FROM " + table_ + " WHERE " + std::string(condition), params);
        for (; !q.Eof(); q.Next()) hits.push_back(q.Field(0).AsInt());
    }
    if (hits.empty()) return -1;
    std::sort(hits.begin(), hits.end());
    const int count = static_cast<int>(keys_.size());
    for (int k = 0; k < count; ++k) {
        const int row = forward ? k : count - 1 - k;
        if (std::binary_search(hits.begin(), hits.end(), keys_[row])) return row;
    }
    return -1;
}

// ---- the connection ----

LocalDb::LocalDb() : busy_timeout_ms_(kBusyTimeoutMs) {}

LocalDb::~LocalDb() { Close(); }

bool LocalDb::IsOpen() const { return db_ != nullptr; }

void LocalDb::Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    DropIdle();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    // A batch in progress keeps its depth: its EndUpdate still leaves the
    // lock (and reports the closed connection).
}

void LocalDb::OpenHandle(const std::string& path, bool create) {
    Close();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(cp1251_to_utf8(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? utf8_to_cp1251(sqlite3_errmsg(db)) : "out of memory";
        sqlite3_close_v2(db);
        if (IsCorrupt(rc)) throw TDbError("Unrecognized database format '" + path + "'.", kUnrecognizedFormat);
        throw TDbError(msg + " (" + path + ")", rc);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_busy_timeout(db, busy_timeout_ms_);
    sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, CollateNoCase);
    sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LikeFunction, nullptr,
                            nullptr);
    db_ = db;
    path_ = path;
    try {
        // Reading the schema is the first touch of the file: a damaged
        // header shows here.
        Query("SELECT count(*) FROM sqlite_master");
        Pragma("journal_mode=WAL");
    } catch (...) {
        Close();
        throw;
    }
}

void LocalDb::Open(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::error_code ec;
    if (!fs::exists(cp1251_to_utf8(path), ec)) throw TDbError("File not found '" + path + "'.", SQLITE_CANTOPEN);
    OpenHandle(path, false);
}

void LocalDb::Create(const std::string& path, std::string_view script) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const fs::path file(cp1251_to_utf8(path));
    std::error_code ec;
    if (fs::exists(file, ec)) throw TDbError("File already exists '" + path + "'.", SQLITE_CANTOPEN);
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) throw TDbError("Cannot create folder '" + utf8_to_cp1251(file.parent_path().string()) + "'.",
                               SQLITE_CANTOPEN);
    }
    OpenHandle(path, true);
    try {
        Execute("BEGIN IMMEDIATE");
        ExecuteScript(script);
        Execute("COMMIT");
    } catch (...) {
        Close();
        RemoveDbFiles(file.string());
        throw;
    }
}

void LocalDb::Fail(int rc) { Raise(db_, rc, path_); }

sqlite3_stmt* LocalDb::Prepare(std::string_view sql, const TDbParams& params) {
    if (!db_) throw TDbError("Connection closed", SQLITE_MISUSE);
    sqlite3_stmt* st = nullptr;
    std::string key(sql);
    // A statement of this text used before and released waits ready: the
    // parse (most of a short statement's cost) is not made again.
    if (auto it = idle_.find(key); it != idle_.end() && !it->second.empty()) {
        st = it->second.back();
        it->second.pop_back();
        --idleCount_;
    } else {
        const std::string text = cp1251_to_utf8(TranslateJetSql(sql));
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &st, &tail);
        if (rc != SQLITE_OK) Fail(rc);
        if (!st) throw TDbError("Empty statement", SQLITE_MISUSE);
        if (tail && std::strspn(tail, " \t\r\n;") != std::strlen(tail)) {
            sqlite3_finalize(st);
            throw TDbError("More than one statement: " + utf8_to_cp1251(tail), SQLITE_MISUSE);
        }
        keys_[st] = TStmtKey{std::move(key), schemaGen_};
    }
    if (static_cast<int>(params.size()) > sqlite3_bind_parameter_count(st)) {
        const int count = sqlite3_bind_parameter_count(st);
        Forget(st);
        sqlite3_finalize(st);
        throw TDbError("SQL Error. Parameter \"" + std::to_string(count) + "\" not found", SQLITE_RANGE);
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const TDbValue& v = params[i];
        const int n = static_cast<int>(i) + 1;
        int rc;
        if (v.IsInt()) rc = sqlite3_bind_int64(st, n, v.AsInt());
        else if (v.IsReal()) rc = sqlite3_bind_double(st, n, v.AsReal());
        else if (v.IsText()) {
            const std::string u = cp1251_to_utf8(v.AsString());
            rc = sqlite3_bind_text(st, n, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        } else if (v.IsBlob()) {
            const std::string& b = v.AsBlob()->bytes;
            rc = sqlite3_bind_blob(st, n, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        } else rc = sqlite3_bind_null(st, n);
        if (rc != SQLITE_OK) {
            Forget(st);
            sqlite3_finalize(st);
            Fail(rc);
        }
    }
    return st;
}

void LocalDb::Release(sqlite3_stmt* st) {
    if (!st) return;
    auto key = keys_.find(st);
    // Kept for the next use of its text while the connection that made it
    // is open and the cache has room; else finalized.
    if (key == keys_.end() || key->second.Gen != schemaGen_ || !db_ || sqlite3_db_handle(st) != db_ ||
        idleCount_ >= kIdleLimit) {
        if (key != keys_.end()) keys_.erase(key);
        sqlite3_finalize(st);
        return;
    }
    std::vector<sqlite3_stmt*>& list = idle_[key->second.Text];
    if (list.size() >= kIdlePerText || sqlite3_reset(st) != SQLITE_OK) {
        keys_.erase(key);
        sqlite3_finalize(st);
        return;
    }
    sqlite3_clear_bindings(st);
    list.push_back(st);
    ++idleCount_;
}

void LocalDb::Forget(sqlite3_stmt* st) { keys_.erase(st); }

void LocalDb::DropIdle() {
    for (auto& [text, list] : idle_)
        for (sqlite3_stmt* st : list) {
            keys_.erase(st);
            sqlite3_finalize(st);
        }
    idle_.clear();
    idleCount_ = 0;
}

namespace {

// A statement that changes the schema: the kept statements may describe
// the old one (a "SELECT *" reports its old columns until it runs).
bool ChangesSchema(std::string_view sql) {
    const size_t at = sql.find_first_not_of(" \t\r\n(");
    if (at == std::string_view::npos) return false;
    const std::string_view rest = sql.substr(at);
    for (std::string_view word : {"ALTER", "CREATE", "DROP"})
        if (rest.size() >= word.size() &&
            std::equal(word.begin(), word.end(), rest.begin(),
                       [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
            return true;
    return false;
}

}  // namespace

int64_t LocalDb::Execute(std::string_view sql, const TDbParams& params) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sqlite3_stmt* st = Prepare(sql, params);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The error text is the connection's until the next statement.
        Forget(st);
        sqlite3_finalize(st);
        Fail(rc);
    }
    Release(st);
    if (ChangesSchema(sql)) {
        // Statements still in use are finalized when released.
        ++schemaGen_;
        DropIdle();
    }
    return sqlite3_changes64(db_);
}

void LocalDb::ExecuteScript(std::string_view script) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const std::string& statement : SplitScript(script)) Execute(statement);
}

TDbResult LocalDb::Query(std::string_view sql, const TDbParams& params, bool keyset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return TDbResult(this, Prepare(sql, params), keyset);
}

namespace {

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The place of a keyword as a word of its own outside string literals and
// parentheses, from `from` on; npos when absent.
size_t FindTopLevelWord(std::string_view sql, std::string_view word, size_t from) {
    int depth = 0;
    for (size_t i = from; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'') {
            for (++i; i < sql.size(); ++i)
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') ++i;
                    else break;
                }
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        if (depth != 0 || i + word.size() > sql.size()) continue;
        if ((i > 0 && IsWordChar(sql[i - 1])) ||
            (i + word.size() < sql.size() && IsWordChar(sql[i + word.size()])))
            continue;
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k)
            same = std::toupper(static_cast<unsigned char>(sql[i + k])) == word[k];
        if (same) return i;
    }
    return std::string_view::npos;
}

}  // namespace

TDbResult LocalDb::QueryLazy(std::string_view sql, const TDbParams& params) {
    // SELECT [TOP n] <columns> FROM <table> <rest>
    size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || FindTopLevelWord(sql, "SELECT", start) != start)
        throw TDbError("A lazy set needs a SELECT", SQLITE_MISUSE);
    size_t pos = start + 6;
    std::string top;
    const size_t afterSelect = sql.find_first_not_of(" \t\r\n", pos);
    if (afterSelect != std::string_view::npos && FindTopLevelWord(sql, "TOP", afterSelect) == afterSelect) {
        size_t n = sql.find_first_not_of(" \t\r\n", afterSelect + 3);
        size_t e = n;
        while (e < sql.size() && std::isdigit(static_cast<unsigned char>(sql[e]))) ++e;
        if (n == std::string_view::npos || e == n) throw TDbError("A lazy set needs TOP n", SQLITE_MISUSE);
        top = "TOP " + std::string(sql.substr(n, e - n)) + " ";
        pos = e;
    }
    const size_t from = FindTopLevelWord(sql, "FROM", pos);
    if (from == std::string_view::npos) throw TDbError("A lazy set needs FROM", SQLITE_MISUSE);
    std::string_view cols = sql.substr(pos, from - pos);
    while (!cols.empty() && std::isspace(static_cast<unsigned char>(cols.front()))) cols.remove_prefix(1);
    while (!cols.empty() && std::isspace(static_cast<unsigned char>(cols.back()))) cols.remove_suffix(1);
    const std::string columns(cols);
    size_t t = sql.find_first_not_of(" \t\r\n", from + 4);
    size_t te = t;
    while (te < sql.size() && IsWordChar(sql[te])) ++te;
    if (t == std::string_view::npos || te == t || columns.empty())
        throw TDbError("A lazy set needs one table", SQLITE_MISUSE);
    const std::string table(sql.substr(t, te - t));
    const std::string rest(sql.substr(te));
    if (rest.find_first_not_of(" \t\r\n;") != std::string::npos) {
        const size_t r = rest.find_first_not_of(" \t\r\n");
        if (FindTopLevelWord(rest, "WHERE", r) != r && FindTopLevelWord(rest, "ORDER", r) != r)
            throw TDbError("A lazy set reads one table", SQLITE_MISUSE);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<int64_t> keys;
    {
        TDbResult q(this, Prepare("SELECT " + top + table + ".rowid FROM " + table + rest, params), false);
        for (; !q.Eof(); q.Next()) keys.push_back(q.Field(0).AsInt());
    }
    sqlite3_stmt* row = Prepare("SELECT " + columns + " FROM " + table + " WHERE rowid=?", {});
    return TDbResult(this, std::move(keys), row, table);
}

int64_t LocalDb::LastInsertId() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

std::string LocalDb::Pragma(std::string_view name) {
    TDbResult r = Query("PRAGMA " + std::string(name));
    return r.Eof() ? std::string() : r.Field(0).AsString();
}

void LocalDb::SetBusyTimeout(int ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    busy_timeout_ms_ = ms < 0 ? 0 : ms;
    if (db_) sqlite3_busy_timeout(db_, busy_timeout_ms_);
}

void LocalDb::BeginUpdate() {
    mutex_.lock();
    try {
        if (update_depth_ == 0) {
            Execute("BEGIN IMMEDIATE");
            update_failed_ = false;
        }
    } catch (...) {
        mutex_.unlock();
        throw;
    }
    ++update_depth_;
}

void LocalDb::EndUpdate(bool commit) {
    if (update_depth_ <= 0) return;  // not in a batch: nothing to leave
    if (!commit) update_failed_ = true;
    try {
        if (--update_depth_ == 0) {
            if (update_failed_) Execute("ROLLBACK");
            else Execute("COMMIT");
        }
    } catch (...) {
        if (update_depth_ == 0 && db_ && !sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        mutex_.unlock();
        throw;
    }
    mutex_.unlock();
}

// ---- repair ----

namespace {

// Copies a file byte for byte; false when it cannot be read or written.
bool CopyFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Puts the SQLite file signature back when the first bytes were damaged, so
// the rest of the file can be read.
void MendHeader(const fs::path& file) {
    static const char kMagic[16] = "SQLite format 3";
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return;
    char head[100] = {};
    f.read(head, sizeof head);
    if (f.gcount() < 100 || std::memcmp(head, kMagic, 16) == 0) return;
    f.clear();
    f.seekp(0);
    f.write(kMagic, 16);
}

std::string Quote(std::string_view name) {
    std::string r = "\"";
    for (char c : name) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

// Copies every table of the fresh database that also exists in the source,
// taking the columns both have. The source is a connection of its own, out
// of the fresh file's transaction, so that damage met while reading fails
// only that read.
void CopyRows(LocalDb& src, LocalDb& fresh) {
    std::vector<std::string> tables;
    const char* kTables = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite*'";
    for (TDbResult r = fresh.Query(kTables); !r.Eof(); r.Next())
        tables.push_back(r.Field(0).AsString());
    for (const std::string& t : tables) {
        std::vector<std::string> cols;
        try {
            std::vector<std::string> src_cols;
            for (TDbResult r = src.Query("SELECT name FROM pragma_table_info(?)", {t}); !r.Eof(); r.Next())
                src_cols.push_back(r.Field(0).AsString());
            for (TDbResult r = fresh.Query("SELECT name FROM pragma_table_info(?)", {t}); !r.Eof(); r.Next())
                for (const std::string& c : src_cols)
                    if (CompareNoCase(c, r.Field(0).AsString()) == 0) cols.push_back(c);
        } catch (const TDbError&) {
            continue;  // the source's schema entry is unreadable
        }
        if (cols.empty()) continue;
        std::string list, marks;
        for (const std::string& c : cols) {
            list.append(list.empty() ? "" : ",").append(Quote(c));
            marks += marks.empty() ? "?" : ",?";
        }
        const std::string insert = "INSERT OR IGNORE INTO main." + Quote(t) + " (" + list + ") VALUES (" + marks + ")";
        // Forward from the first row until a damaged page stops the read,
        // then backward from the last row down to it: only the rows on
        // damaged pages are lost.
        const std::string select = "SELECT rowid, " + list + " FROM " + Quote(t) + " WHERE rowid > ? ORDER BY rowid";
        int64_t last = INT64_MIN;
        auto copy = [&](TDbResult r, bool forward) {
            for (; !r.Eof(); r.Next()) {
                TDbParams row;
                for (int i = 1; i < r.FieldCount(); ++i) row.push_back(r.Field(i));
                fresh.Execute(insert, row);
                if (forward) last = r.Field(0).AsInt();
            }
        };
        try {
            copy(src.Query(select, {last}), true);
            continue;
        } catch (const TDbError&) {
        }
        try {
            copy(src.Query(select + " DESC", {last}), false);
        } catch (const TDbError&) {
            // Both reads met damage; the rows read so far stay.
        }
    }
}

}  // namespace

void LocalDb::Repair(const std::string& path, std::string_view script) {
    const fs::path file(cp1251_to_utf8(path));
    std::error_code ec;
    if (!fs::exists(file, ec)) throw TDbError("File not found '" + path + "'.", SQLITE_CANTOPEN);
    const fs::path work = file.string() + ".repair-src";
    const fs::path fresh_path = file.string() + ".repair-new";
    const fs::path backup = file.string() + ".repair-old";
    RemoveDbFiles(work.string());
    RemoveDbFiles(fresh_path.string());
    auto cleanup = [&] {
        RemoveDbFiles(work.string());
        RemoveDbFiles(fresh_path.string());
    };
    // Work on a copy (with its write-ahead log) so the original is never
    // written to before the repaired file is complete.
    if (!CopyFile(file, work)) throw TDbError("Cannot copy '" + path + "'.", SQLITE_IOERR);
    if (fs::exists(file.string() + "-wal", ec)) CopyFile(file.string() + "-wal", work.string() + "-wal");
    MendHeader(work);
    try {
        LocalDb fresh;
        fresh.Create(utf8_to_cp1251(fresh_path.string()), script);
        LocalDb src;
        src.Open(utf8_to_cp1251(work.string()));
        fresh.BeginUpdate();
        try {
            CopyRows(src, fresh);
            fresh.EndUpdate(true);
        } catch (...) {
            fresh.EndUpdate(false);
            throw;
        }
        src.Close();
        fresh.Execute("VACUUM");
        fresh.Pragma("wal_checkpoint(TRUNCATE)");
        fresh.Close();
    } catch (...) {
        cleanup();
        throw;
    }
    // Swap: the original goes aside, the fresh file takes its name; any
    // failure puts the original back.
    fs::remove(backup, ec);
    fs::rename(file, backup, ec);
    if (ec) {
        cleanup();
        throw TDbError("Cannot rename '" + path + "'.", SQLITE_IOERR);
    }
    fs::rename(fresh_path, file, ec);
    if (ec) {
        std::error_code ec2;
        fs::rename(backup, file, ec2);
        cleanup();
        throw TDbError("Cannot replace '" + path + "'.", SQLITE_IOERR);
    }
    fs::remove(file.string() + "-wal", ec);
    fs::remove(file.string() + "-shm", ec);
    fs::remove(backup, ec);
    cleanup();
}

// ---- compaction ----

void LocalDb::Compact(const std::string& path, int busyMs) {
    // The connection is set up as every other (our NOCASE collation above
    // all): VACUUM rebuilds the indexes with the collation the connection
    // has, and the client reads them with ours.
    LocalDb db;
    db.SetBusyTimeout(busyMs);
    db.Open(path);
    std::lock_guard<std::recursive_mutex> lock(db.mutex_);
    // In WAL mode the rebuilt pages are committed to the log as one
    // transaction; an error before that commit leaves the file as it was.
    db.Execute("VACUUM");
    if (db.Pragma("journal_mode") == "wal") {
        // Fold the log back so the file itself gets smaller. A reader of
        // another process may hold the log open (SQLITE_BUSY): the content
        // is already compacted and its next checkpoint finishes the job.
        const int rc = sqlite3_wal_checkpoint_v2(db.db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) db.Fail(rc);
    }
    db.Close();
}

}  // namespace localdb
