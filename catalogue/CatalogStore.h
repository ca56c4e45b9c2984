#pragma once
// The installation's catalogue database (KYVCatalog.mdb) and the update
// records the server sends in catalogue messages.
//
// The layout of catalogue messages and their records, and the decoding of
// their bytes, live in catalogue/CatalogRecords.h; the record objects here
// take the decoded fields and turn UTF-8 texts into windows-1251.
//
// One update pass (driven by the catalogue receiver):
//   worker thread: ParseMessage for each message, CoalesceRecords, then
//                  WriteRecord for each pending record inside the bridge's
//                  BeginUpdate .. EndUpdate;
//   GUI thread:    the model's BeginUpdate, ApplyStoreRecords, FinishApply,
//                  the model's EndUpdate.
// The record and pending lists belong to the pass: only one thread touches
// them at a time, handed over by the receiver.
//
// TStoreCatalogClient is the base of the catalogue model (TBaseCatalogClient):
// the one model object of the process is also the store. The model's own
// steps of the pass, TBaseCatalogClient::ApplyStoreRecords, ::LoadCache and
// ::NotifyStoreApplied (declared with the model), are defined in
// CatalogStore.cpp beside the records they read: the model's unit must not
// define them.
//
// Texts are windows-1251.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/CatalogRecords.h"
#include "platform/core/object.h"

// The database file and the creation script of the catalogue database.
constexpr const char* kCatalogDbFileName = "KYVCatalog.mdb";
constexpr const char* kCatalogScriptFileName = "Catalog.sql";
constexpr const char* kCatalogScriptResource = "SQL_CATALOG";
// CAT_NAME and EL_NAME are varchar(255): a longer name from a record or an
// old database is cut to this many characters.
constexpr size_t kStoreNameMaxLength = 255;

// The name as its column holds it (at most kStoreNameMaxLength characters).
std::string CapStoreName(std::string name);

// One decoded update record.
class TCustomCatalogStoreObject : public TObject {
public:
    int ServerID = 0;          // the server that numbered the message
    uint32_t MsgNumber = 0;    // the message's number on that server
    int MsgType = 0;           // the message's type (1006 or a section type)
    int Date = 0;              // the message's date, Unix seconds
    int Operation = kStoreOpNone;
    int Table = kStoreTableNone;
    int BodyLength = 0;        // from the record header
    std::string Body;          // the body bytes (at most 65535) for Parse; emptied once decoded
    std::string Name;          // catalogue and element records
    std::string Content;       // catalogue and element records
    int SeqNumber = 0;         // position in the records list when added
    // Set by WriteToDB when a statement failed for a reason other than a
    // missing or duplicate row (the database itself failed): such a record
    // must be fetched again, so the message numbers must not advance.
    bool DbFailed = false;

    // Decodes Body (DecodeStoreRecord); texts that start with the UTF-8
    // byte-order mark are turned into windows-1251. Raises
    // std::runtime_error when a field or text does not fit in the body; the
    // record is then dropped.
    virtual void Parse() = 0;
    // False only for a catalogue DEL (catalogues are never deleted).
    virtual bool IsApplicable() const { return true; }
    // Both records address the same row (never true for links).
    virtual bool SameKey(const TCustomCatalogStoreObject* other) const;
    // Writes the record; true when the database changed. The base sets the
    // bridge's error text to "EmptyError" and answers false; the record
    // classes call it first so a failure without a text of its own still
    // has one. Values are bound, never pasted into the statements. Raises
    // what the bridge raises for statements whose failure is not part of
    // the record's own fallback.
    virtual bool WriteToDB(TADOSimpleBridge& bridge);
    // "%s:%s Msg[%d:%d] DATE=%d" and the class's own fields.
    virtual std::string GetLogText() const;
    // The record class's name, for log lines.
    virtual const char* ClassName() const = 0;
};

// A catalogue row (CATALOGS).
class TCatalogStoreObject : public TCustomCatalogStoreObject {
public:
    int CatalogID = 0;

    void Parse() override;
    bool IsApplicable() const override { return Operation != kStoreOpDel; }
    bool SameKey(const TCustomCatalogStoreObject* other) const override;
    bool WriteToDB(TADOSimpleBridge& bridge) override;
    std::string GetLogText() const override;
    const char* ClassName() const override { return "TCatalogStoreObject"; }
};

// An element row (ELEMENTS) and, for users and organisations, its PHONES rows.
class TElementStoreObject : public TCustomCatalogStoreObject {
public:
    int ElementID = 0;
    int CatalogID = 0;
    int State = 0;  // 0 live, 1 deleted

    void Parse() override;
    bool SameKey(const TCustomCatalogStoreObject* other) const override;
    bool WriteToDB(TADOSimpleBridge& bridge) override;
    std::string GetLogText() const override;
    const char* ClassName() const override { return "TElementStoreObject"; }

private:
    // Rewrites the element's PHONES rows after a successful write; errors
    // are ignored.
    void WritePhones(TADOSimpleBridge& bridge);
};

// A parent-child link row (LINKS). Element 1 is the parent.
class TLinkStoreObject : public TCustomCatalogStoreObject {
public:
    int ElementID1 = 0;
    int CatalogID1 = 0;
    int ElementID2 = 0;
    int CatalogID2 = 0;
    int Tag = 0;

    void Parse() override;
    bool SameKey(const TCustomCatalogStoreObject*) const override { return false; }
    bool WriteToDB(TADOSimpleBridge& bridge) override;
    std::string GetLogText() const override;
    const char* ClassName() const override { return "TLinkStoreObject"; }
};

using TStoreRecordList = std::vector<TCustomCatalogStoreObject*>;
// (sender, text)
using TStoreLogEvent = TEvent<TObject*, const std::string&>;
// (sender, the pending records of the pass)
using TStoreAppliedEvent = TEvent<TObject*, const TStoreRecordList&>;

// The element's phone numbers as PHONES rows are made of them: for an
// organisation (catalogue 1) `phone` as type 4, then `subnumber` as type 0;
// for a user (catalogue 2) the key named by `defaultphone` first, then
// short_lumer, long_lumer, internal_number, cellular, user_phone,
// home_phone, subnumber, skipping the default key. Each ","-separated item
// is cleaned (digits, "#", "*"); empty results are skipped. Other
// catalogues have none.
struct TStorePhoneRow {
    int Type = 0;
    std::string Number;  // cleaned
};
std::vector<TStorePhoneRow> CollectElementPhones(int catalogId, std::string_view content);

class TStoreCatalogClient : public TComponent {
public:
    // Empty lists, empty folder, a bridge with the script resource
    // SQL_CATALOG and no file yet.
    explicit TStoreCatalogClient(TComponent* owner);
    ~TStoreCatalogClient() override;

    // Keeps the folder with a trailing separator (empty: the program's
    // folder) and points the bridge at "<folder>KYVCatalog.mdb", its script
    // file at "<folder>Catalog.sql". The caller then connects the bridge.
    void SetDataFolder(const std::string& folder);
    const std::string& DataFolder() const { return FDataFolder; }
    // The catalogue database; owned by the store, never null.
    TADOSimpleBridge* Bridge() const { return FBridge.get(); }

    // Decodes one catalogue message into records appended to the records
    // list. A record that does not fit ends the message; records decoded
    // before it stay. Worker thread.
    void ParseMessage(int serverId, uint32_t msgNumber, int date, int msgType, std::string_view bytes);
    // Sorts and folds the records into the pending list; answers the number
    // of pending records. Worker thread.
    int CoalesceRecords();
    // Writes the pending record at `index`. On success answers the record;
    // on failure (also an exception, logged with "catstore>") answers null,
    // sets errorText to the bridge's last error text ("EmptyError" when no
    // statement left one) and removes the record from the pending list, so
    // the next record takes its index. Worker thread, inside the bridge's
    // BeginUpdate .. EndUpdate.
    TCustomCatalogStoreObject* WriteRecord(int index, bool& ok, std::string& errorText);
    // The last failed WriteRecord failed in the database (see DbFailed), not
    // for a missing or duplicate row. The receiver keeps its message numbers
    // when any record of the batch failed so.
    bool LastWriteDbError() const { return FLastWriteDbError; }
    // OnApplied(this, pending), then empties the pending list and frees every
    // record. GUI thread.
    void FinishApply();

    // EL_CONTENT of the row (deleted or not); empty when there is none or on
    // error. Any thread.
    std::string ReadElementContent(int elementId, int catalogNumber);
    // The first live row of the catalogues whose content contains `text`
    // (case-sensitive). False, outputs emptied, when none does or the list
    // is empty. Any thread.
    bool FindElementByContent(const std::vector<int>& catalogNumbers, std::string_view text, std::string& content,
                              int& catalogNumber, int& elementId);

    // Hands the text to OnLog.
    void Log(const std::string& text);

    const std::vector<std::unique_ptr<TCustomCatalogStoreObject>>& Records() const { return FRecords; }
    const TStoreRecordList& Pending() const { return FPending; }

    TStoreLogEvent OnLog;
    TStoreAppliedEvent OnApplied;

private:
    std::vector<std::unique_ptr<TCustomCatalogStoreObject>> FRecords;  // decoded; arrival order until folded
    TStoreRecordList FPending;                                         // folded, not owned
    std::string FDataFolder;
    std::unique_ptr<TADOSimpleBridge> FBridge;
    bool FLastWriteDbError = false;
};

// Name of an operation (NIL, ADD, MOD, DEL) and of a table (NIL, CTL, ELM,
// LNK); "?" outside the ranges.
const char* StoreOperationName(int operation);
const char* StoreTableName(int table);
