#pragma once
// The client's local databases as the rest of the client sees them: one
// TADOSimpleBridge per database file (the catalogue database of the
// installation, each user's history and task databases), and TBridgeSelect
// result sets over it. The files are SQLite databases reached through
// platform/localdb, which takes the client's Jet-dialect statements as they
// are written.
//
// A missing file is created from its creation script: a named script
// resource (a file "<name>.sql" in the resource folder, see
// SetSqlResourceFolder) or a script file. The whole script runs as one
// transaction; when one of its statements fails the new file is removed, so
// a half-made database is never opened later.
//
// Threads: a bridge is used from the GUI thread and from worker threads.
// Every operation of a bridge and of its result sets holds the bridge's
// recursive lock for its own duration; BeginUpdate .. EndUpdate hold it
// across a batch of writes, which runs as one transaction. A holder of the
// lock never waits for another thread.
//
// Texts (file names, statements, values, error texts) are windows-1251.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/localdb/localdb.h"

class TMsgsIDStorage;

// Called by TryExecSQL after a failure: (bridge, error text).
using TBridgeErrorEvent = TEvent<TObject*, const std::string&>;

// ---------------------------------------------------------------------------
// Script resources

// The folder the named creation scripts are read from ("<folder>/<name>.sql").
// Until it is set: "res/sql/" beside the program when that folder exists,
// else the source tree's "res/sql/". Any thread; set it before the first
// bridge connects.
void SetSqlResourceFolder(std::string folder);
std::string GetSqlResourceFolder();
// The text of the script resource `name`; false when it cannot be read.
bool LoadSqlScriptResource(std::string_view name, std::string* script);

// ---------------------------------------------------------------------------
// Statement texts

// A single-quoted SQL string literal of the text cut at its first NUL, every
// inner single quote doubled. (A double-quoted text would be read as a
// column name.)
std::string SqlQuotedStr(std::string_view text);
// A LIKE pattern matching the text literally: each of "[]_*%?#" enclosed in
// brackets, other characters copied, copying stops at a NUL; with
// `add_wildcards` the result is enclosed in "%" on both sides.
std::string MakeLikePattern(std::string_view text, bool add_wildcards);

// ---------------------------------------------------------------------------

// One entry of the bridge's error list: the failure of the last operation
// that raised.
struct TBridgeDbError {
    int code = 0;         // SQL state: localdb::kUnrecognizedFormat, or SQLite's result code
    std::string message;  // windows-1251
};

class TADOSimpleBridge : public TObject {
public:
    explicit TADOSimpleBridge(std::string fileName);
    ~TADOSimpleBridge() override;
    TADOSimpleBridge(const TADOSimpleBridge&) = delete;
    TADOSimpleBridge& operator=(const TADOSimpleBridge&) = delete;

    // The connection is open.
    bool IsConnected() const;
    // False for a null bridge.
    static bool IsConnected(const TADOSimpleBridge* bridge) { return bridge && bridge->IsConnected(); }
    // Set when the last Connect created the file (the owner then fills it
    // with first data); cleared at the start of every Connect.
    bool Created() const { return FCreated; }

    const std::string& FileName() const { return FFileName; }
    // A different name (compared exactly) closes the connection and is kept;
    // the same name changes nothing.
    void SetFileName(const std::string& fileName);

    // Opens the file, creating it (and its missing folders) from the script
    // when it is missing. False with LastError() for a folder that cannot be
    // made, a missing script or a failed script. A file that exists but
    // cannot be opened raises localdb::TDbError after setting LastError()
    // ("Не удалось подключиться к базе данных ..."); its state stays readable
    // through GetLastSqlState / IsUnrecognizedFormat / GetErrorsText. True at
    // once when already connected.
    virtual bool Connect();
    void Disconnect();

    // Runs one statement (values bound in order) and answers the rows
    // changed. Raises localdb::TDbError ("Connection closed" when not
    // connected).
    int64_t ExecSQL(std::string_view sql, const localdb::TDbParams& params = {});
    // ExecSQL answering false instead of raising: LastError() := context +
    // " Error " + the message, then OnError.
    bool TryExecSQL(std::string_view sql, std::string_view context, const localdb::TDbParams& params = {});
    // Runs the script lines' statements in order; 0 when all ran, -2 at the
    // first failing one (the rest are not run; what ran stays unless the
    // caller's batch rolls back). Raises "Connection closed" when not
    // connected.
    int ExecuteScript(const std::vector<std::string>& lines);
    // A statement whose placeholders receive the blobs in order. More blobs
    // than placeholders raises "SQL Error. Parameter \"<n>\" not found"
    // (n the 0-based number of the first blob without one) before anything
    // runs; a failure of the statement itself answers 0.
    int64_t ExecuteWithBlobs(std::string_view sql, const std::vector<std::string>& blobs);
    // True when "select top 1 <columns or *> FROM <table>" runs.
    bool TableExists(std::string_view table, std::string_view columns);
    // True when the table has the column (names compared ignoring case).
    // Raises for a missing table.
    bool FieldExists(std::string_view table, std::string_view field);

    // The SQL state of the last entry of the error list; -1 when empty.
    int GetLastSqlState() const;
    // The last failure was a damaged (unrecognised) database file.
    bool IsUnrecognizedFormat() const { return GetLastSqlState() == localdb::kUnrecognizedFormat; }
    // Every entry of the error list by the format "%s ErrNumber=%d,
    // Source=%s, Description=%s, HelpFile=%s, HelpContext=%d, SQLState=%s,
    // NativeError=%d" (so it starts with a blank); empty when none.
    std::string GetErrorsText() const;
    std::vector<TBridgeDbError> Errors() const;

    // Rebuilds a damaged file in process: what can be read of it is copied
    // into a fresh file made from the creation script, which takes its
    // place; on failure the original stays. Closes the connection first.
    // False with LastError() on failure.
    bool Repair();

    // Calls OnError(this, text); an exception of the handler is swallowed.
    void DoError(const std::string& text);

    // A batch of writes: holds the lock and runs as one transaction until
    // the matching EndUpdate on the same thread. Calls nest; the outermost
    // EndUpdate commits unless a level passed commit = false. BeginUpdate
    // raises (holding nothing) when the transaction cannot begin; on a
    // bridge that is not connected it only takes the lock. EndUpdate never
    // raises: false (with LastError()) when the commit failed and the batch
    // was rolled back.
    void BeginUpdate();
    bool EndUpdate(bool commit = true);

    // The bridge lock alone, for readers that need several calls to agree.
    void Lock() { FDb.Lock(); }
    void Unlock() { FDb.Unlock(); }

    std::string LastError() const;
    void SetLastError(std::string text);

    std::string ScriptResource;  // name of the creation script resource; empty: none
    std::string ScriptFile;      // used when no resource is named
    std::string Password;        // kept for callers; the files carry no password
    TBridgeErrorEvent OnError;
    // Not owned, never read here: the catalogue's message-number store bound
    // to this database sets and clears it.
    TMsgsIDStorage* MsgsIDStorage = nullptr;

    // The connection, for result sets and the code that needs more than the
    // operations above. Use under the lock.
    localdb::LocalDb& Db() { return FDb; }

private:
    friend class TBridgeSelect;
    // The creation script's text; false with LastError() when it cannot be
    // had. An empty text and true when no script is named.
    bool LoadScript(std::string* script);
    bool CreateDatabase();
    void NoteError(const localdb::TDbError& e);
    void NoteError(const std::exception& e);

    mutable localdb::LocalDb FDb;
    std::string FFileName;
    bool FOpened = false;
    bool FCreated = false;
    std::string FLastError;
    std::vector<TBridgeDbError> FErrors;
    std::vector<bool> FBatchTxn;  // per BeginUpdate level: a transaction was begun
};

// Holds a bridge's lock for a scope.
class TBridgeLock {
public:
    explicit TBridgeLock(TADOSimpleBridge& bridge) : FBridge(bridge) { FBridge.Lock(); }
    ~TBridgeLock() { FBridge.Unlock(); }
    TBridgeLock(const TBridgeLock&) = delete;
    TBridgeLock& operator=(const TBridgeLock&) = delete;

private:
    TADOSimpleBridge& FBridge;
};

// One result set over a bridge. Open gives a forward-only set read row by
// row; OpenKeyset a set whose rows are all read at open and can be
// addressed by position (RecNo, Find). A set must not outlive its bridge.
// Changes go through the bridge's statements, not through the set.
//
// Readers (Eof, FieldAs..., FieldIndex, RecNo, RecordCount) answer a neutral
// value instead of raising; Open, OpenKeyset, Next and SetRecNo raise
// localdb::TDbError.
class TBridgeSelect : public TObject {
public:
    explicit TBridgeSelect(TADOSimpleBridge* bridge) : FBridge(bridge) {}
    ~TBridgeSelect() override;
    TBridgeSelect(const TBridgeSelect&) = delete;
    TBridgeSelect& operator=(const TBridgeSelect&) = delete;

    void Open(std::string_view sql, const localdb::TDbParams& params = {});
    // Raises "Execute no records" for a statement that gives no result set.
    void OpenKeyset(std::string_view sql, const localdb::TDbParams& params = {});
    // A keyset set that reads only the rows' keys now and each row when it
    // is moved to (SetRecNo, Next), for lists of any length; the statement
    // reads one table ("SELECT <columns> FROM <table> [WHERE] [ORDER BY]").
    // A row deleted since the open raises when moved to.
    void OpenLazy(std::string_view sql, const localdb::TDbParams& params = {});
    bool IsLazy() const { return FResult && FResult->IsLazy(); }
    void Close();
    bool IsOpen() const { return FOpen; }
    bool IsKeyset() const { return FKeyset; }

    bool Eof() const;
    void Next();
    // 1-based position; -1 without a set (and for a forward-only set, which
    // has no positions).
    int RecNo() const;
    // Moves a keyset set to the 1-based position; raises "Dataset closed"
    // without a set.
    void SetRecNo(int position);
    // Rows of a keyset set; -1 for a forward-only set, 0 without a set.
    int RecordCount() const;
    int FieldCount() const;
    std::string FieldName(int index) const;  // empty out of range

    std::string FieldAsString(int index) const;  // NULL and errors: empty
    int FieldAsInteger(int index) const;         // NULL and errors: 0
    int FieldAsInt(int index) const { return FieldAsInteger(index); }
    int64_t FieldAsInt64(int index) const;
    // The field whose name equals `name` exactly; -1 when absent and always
    // for a set opened by Open.
    int FieldIndex(std::string_view name) const;
    // A BLOB value's bytes into *stream (replacing its content); false for
    // any other value.
    bool FieldToStream(int index, std::string* stream) const;

    // Keyset sets: the 0-based number of the first row matching the
    // criteria ("FIELD op value", op one of = <> < > <= >= LIKE, value a
    // number or a single-quoted text), searched forward from the first row
    // or backward from the last; `def` when none matches. The set is left
    // on the row found. Raises localdb::TDbError for criteria it cannot
    // read; answers `def` for a forward-only set.
    int Find(std::string_view criteria, bool forward, int def);
    // The first row where findField = findValue and checkField =
    // checkValue, searched as Find; `def` when none.
    int FindByTwoFields(std::string_view findField, int findValue, std::string_view checkField, int checkValue,
                        bool forward, int def);

    // Records affected by the last Open (SQLite counts changes only).
    int64_t RecordsAffected() const { return FRecordsAffected; }

private:
    TADOSimpleBridge* FBridge;
    std::unique_ptr<localdb::TDbResult> FResult;  // nullptr when closed
    bool FOpen = false;
    bool FKeyset = false;
    int64_t FRecordsAffected = 0;
};
