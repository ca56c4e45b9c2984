/*
 * Carries catalogue messages into the local database and from there into the model in memory.
 * ParseMessage turns a message into records in FRecords, CoalesceRecords sorts them and folds
 * those of one row into FPending, WriteRecord writes one pending record per call, and FinishApply
 * hands the list to OnApplied and empties both. FPending holds bare pointers to objects that
 * FRecords owns, so it is valid only while they live. ApplyStoreRecords repeats such a list on the
 * model, and LoadCache fills the model from the database.
 */
#include "catalogue/CatalogStore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/Tags.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"

namespace {

// Stands in as the error text when a write fails without a database error, for example when an
// UPDATE matches no row.
const char kEmptyError[] = "EmptyError";

// Cuts a ","-separated content value into cleaned numbers (no "+"); empty
// results are skipped.
void AddCleanedNumbers(std::string_view value, int type, std::vector<TStorePhoneRow>& rows)
{
    size_t start = 0;
    // The `<=` gives an empty value one pass and a trailing comma a last empty piece. For "12,34"
    // the pieces start at 0 and 3, and the next start, 6, ends the loop.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        std::string number = CleanPhoneNumber(value.substr(start, comma - start), false);
        if (!number.empty())
            rows.push_back({type, std::move(number)});
        start = comma + 1;
    }
}

// The sort key of a record: table, its row key, date, sequence, message
// number, operation; all signed. Records of one table have keys of the
// same layout; unused places stay 0.
using TSortKey = std::array<int64_t, 10>;

TSortKey SortKey(const TCustomCatalogStoreObject& r)
{
    // The longest key is a link's: the table, five key fields and four ordering fields fill all 10
    // places. A new key field needs a larger array.
    TSortKey k{};
    size_t n = 0;
    k[n++] = r.Table;
    if (const auto* c = dynamic_cast<const TCatalogStoreObject*>(&r)) {
        k[n++] = c->CatalogID;
    } else if (const auto* e = dynamic_cast<const TElementStoreObject*>(&r)) {
        k[n++] = e->CatalogID;
        k[n++] = e->ElementID;
    } else if (const auto* l = dynamic_cast<const TLinkStoreObject*>(&r)) {
        for (int v : {l->CatalogID1, l->ElementID1, l->CatalogID2, l->ElementID2, l->Tag})
            k[n++] = v;
    }
    // The sequence number is the place of arrival, so records of one row and date stay in the
    // order they came. The message number is compared as signed: 0xFFFFFFFF counts as -1 and sorts
    // before 0.
    for (int64_t v : {int64_t{r.Date}, int64_t{r.SeqNumber}, int64_t{static_cast<int32_t>(r.MsgNumber)},
                      int64_t{r.Operation}})
        k[n++] = v;
    return k;
}

// SQLite's primary result code of a constraint failure (a duplicate key).
constexpr int kSqliteConstraint = 19;

// Runs a statement whose failure is part of the record's result: false
// (and the error kept in the bridge as its last error text) instead of an
// exception; *changed gets the rows changed. A failure other than a
// duplicate key marks the record as failed in the database.
bool TryExec(TADOSimpleBridge& b, TCustomCatalogStoreObject& rec, std::string_view sql,
             const localdb::TDbParams& params, int64_t* changed)
{
    try {
        *changed = b.ExecSQL(sql, params);
        return true;
    } catch (const localdb::TDbError& e) {
        b.SetLastError(e.what());
        *changed = 0;
        // SQLite's extended codes keep the primary code in the low byte: 1555, a primary key
        // violation, is 0x613, and its low byte 0x13 is 19.
        if ((e.Code() & 0xFF) != kSqliteConstraint)
            rec.DbFailed = true;
        return false;
    } catch (const std::exception& e) {
        b.SetLastError(e.what());
        *changed = 0;
        // An exception of another type has no code to tell a duplicate by, so it counts as a
        // database failure.
        rec.DbFailed = true;
        return false;
    }
}

// Refuses a record that names a catalogue number the model does not take;
// the message's reader logs the text and drops the record.
void CheckRecordCatalogNumber(int number)
{
    // 1023 passes and 1024 throws. Parse calls this before the record joins FRecords, so a refused
    // number reaches neither the database nor the model.
    if (!IsCatalogNumberInRange(number))
        throw std::runtime_error(Format("catalogue id %d out of range", number));
}

}  // namespace

std::string CapStoreName(std::string name)
{
    // The limit counts bytes. The Parse methods apply it after DecodeWireText, so it measures the
    // converted text and not the one on the wire.
    if (name.size() > kStoreNameMaxLength)
        name.resize(kStoreNameMaxLength);
    return name;
}

const char* StoreOperationName(int operation)
{
    static const char* const names[] = {"NIL", "ADD", "MOD", "DEL"};
    // The operation comes from a raw message byte and can be up to 255, so it is checked before it
    // indexes the names.
    return operation >= 0 && operation <= 3 ? names[operation] : "?";
}

const char* StoreTableName(int table)
{
    static const char* const names[] = {"NIL", "CTL", "ELM", "LNK"};
    return table >= 0 && table <= 3 ? names[table] : "?";
}

std::vector<TStorePhoneRow> CollectElementPhones(int catalogId, std::string_view content)
{
    std::vector<TStorePhoneRow> rows;
    // 1 is kCatOrgs and 2 is kCatUsers; an element of another catalogue gives no rows.
    if (catalogId == 1) {
        AddCleanedNumbers(GetTagValue("phone", content), kPhoneTypeWork, rows);
        AddCleanedNumbers(GetTagValue("subnumber", content), kPhoneTypeOther, rows);
    } else if (catalogId == 2) {
        static const char* const keys[] = {"short_lumer", "long_lumer", "internal_number", "cellular",
                                           "user_phone",  "home_phone", "subnumber"};
        // The tag holds the name of another tag, not a number. If it says "cellular", the cellular
        // numbers come first in the result, and the loop below skips that key so that they are not
        // collected twice.
        const std::string defKey = GetTagValue("defaultphone", content);
        if (!defKey.empty())
            AddCleanedNumbers(GetTagValue(defKey, content), PhoneTypeByKey(defKey, kPhoneTypeOther), rows);
        for (const char* key : keys)
            if (defKey != key)
                AddCleanedNumbers(GetTagValue(key, content), PhoneTypeByKey(key, kPhoneTypeOther), rows);
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Records

bool TCustomCatalogStoreObject::SameKey(const TCustomCatalogStoreObject* other) const
{
    // A null `other` matches nothing, which lets CoalesceRecords start without a current record.
    return other && other->Table == Table;
}

bool TCustomCatalogStoreObject::WriteToDB(TADOSimpleBridge& bridge)
{
    // The overrides call this first for the error text alone and ignore the result. It replaces
    // the error of the previous record, which would otherwise be reported for this one.
    bridge.SetLastError(kEmptyError);
    return false;
}

std::string TCustomCatalogStoreObject::GetLogText() const
{
    return Format("%s:%s Msg[%d:%d] DATE=%d", StoreOperationName(Operation), StoreTableName(Table), ServerID,
                  static_cast<int64_t>(MsgNumber), Date);
}

void TCatalogStoreObject::Parse()
{
    TStoreRecordFields f;
    DecodeStoreRecord(kStoreTableCatalog, Operation, Body, BodyLength, f);
    CatalogID = f.CatalogID;
    // Checked before the early return, so a deletion with a number out of range is refused too.
    CheckRecordCatalogNumber(CatalogID);
    if (Operation == kStoreOpDel)
        return;
    // The texts in `f` are views into Body, which ParseMessage clears as soon as Parse returns, so
    // they are converted here.
    Name = CapStoreName(DecodeWireText(f.Name));
    Content = DecodeWireText(f.Content);
}

bool TCatalogStoreObject::SameKey(const TCustomCatalogStoreObject* other) const
{
    // dynamic_cast passes a null pointer through, so `other` needs no test of its own.
    const auto* o = dynamic_cast<const TCatalogStoreObject*>(other);
    return TCustomCatalogStoreObject::SameKey(other) && o && o->CatalogID == CatalogID;
}

bool TCatalogStoreObject::WriteToDB(TADOSimpleBridge& bridge)
{
    TCustomCatalogStoreObject::WriteToDB(bridge);
    int64_t changed = 0;
    if (Operation == kStoreOpAdd) {
        if (TryExec(bridge, *this, "INSERT INTO CATALOGS (CAT_ID, CAT_NAME, CAT_CONTENT) VALUES (?, ?, ?)",
                    {CatalogID, Name, Content}, &changed))
            return changed > 0;
        // Any failed INSERT leads to the UPDATE, not just a duplicate. The new operation stays in
        // the record, so ApplyStoreRecords, which creates a catalogue for an ADD, leaves the model
        // alone.
        Operation = kStoreOpMod;
    }
    if (Operation == kStoreOpMod) {
        TryExec(bridge, *this, "UPDATE CATALOGS SET CAT_NAME=?, CAT_CONTENT=? WHERE CAT_ID=?", {Name, Content, CatalogID},
                &changed);
        // `changed` is 0 both after an error and when no row has this id, so either one is a
        // failure.
        return changed > 0;
    }
    // A catalogue's deletion writes nothing. The false makes WriteRecord report it and take it out
    // of FPending.
    return false;
}

std::string TCatalogStoreObject::GetLogText() const
{
    return TCustomCatalogStoreObject::GetLogText() +
           Format(" ID=%d Name=%s CCount=%d", CatalogID, Name, static_cast<int64_t>(Content.size()));
}

void TElementStoreObject::Parse()
{
    TStoreRecordFields f;
    DecodeStoreRecord(kStoreTableElement, Operation, Body, BodyLength, f);
    ElementID = f.ElementID;
    CatalogID = f.CatalogID;
    CheckRecordCatalogNumber(CatalogID);
    // 0 marks a live element and 1 a deleted one. CoalesceRecords sets 1 when it folds a later
    // deletion into this record; a deletion that stands alone keeps 0 here, and WriteToDB writes
    // the 1 itself.
    State = 0;
    if (Operation == kStoreOpDel)
        return;
    Name = CapStoreName(DecodeWireText(f.Name));
    Content = DecodeWireText(f.Content);
}

bool TElementStoreObject::SameKey(const TCustomCatalogStoreObject* other) const
{
    const auto* o = dynamic_cast<const TElementStoreObject*>(other);
    return TCustomCatalogStoreObject::SameKey(other) && o && o->CatalogID == CatalogID && o->ElementID == ElementID;
}

bool TElementStoreObject::WriteToDB(TADOSimpleBridge& bridge)
{
    TCustomCatalogStoreObject::WriteToDB(bridge);
    static const char kInsert[] =
        "INSERT INTO ELEMENTS (EL_ID, EL_CAT_ID, EL_NAME, EL_CONTENT, EL_DATE, EL_STATE) VALUES (?, ?, ?, ?, ?, ?)";
    static const char kUpdate[] =
        "UPDATE ELEMENTS SET EL_NAME=?, EL_CONTENT=?, EL_DATE=?, EL_STATE=? WHERE EL_ID=? AND EL_CAT_ID=?";
    // The order follows the columns of kInsert. kUpdate takes the two ids last, so it needs a list
    // of its own.
    const localdb::TDbParams insertParams{ElementID, CatalogID, Name, Content, Date, State};
    bool ok = false;
    int64_t changed = 0;
    switch (Operation) {
    case kStoreOpAdd:
        // A row that exists already (the record came twice, or the server
        // resent the catalogue) is updated instead.
        if (TryExec(bridge, *this, kInsert, insertParams, &changed) && changed > 0) {
            ok = true;
            break;
        }
        // WritePhones reads the operation afterwards: as a change, the record has its old numbers
        // deleted before the new ones go in.
        Operation = kStoreOpMod;
        // Called without TryExec, so a database error leaves this method as an exception.
        // WriteRecord catches it and marks the record as failed.
        ok = bridge.ExecSQL(kUpdate, {Name, Content, Date, State, ElementID, CatalogID}) > 0;
        break;
    case kStoreOpMod:
        ok = bridge.ExecSQL(kUpdate, {Name, Content, Date, State, ElementID, CatalogID}) > 0;
        // The element may not be in the database yet, in which case the UPDATE changes 0 rows and
        // the record is inserted. Its operation remains a change.
        if (!ok)
            ok = TryExec(bridge, *this, kInsert, insertParams, &changed) && changed > 0;
        break;
    case kStoreOpDel:
        // The row stays, with its name and content, and is only marked as deleted.
        // FindElementByContent skips such rows, while LoadCache loads them with their state.
        ok = TryExec(bridge, *this, "UPDATE ELEMENTS SET EL_DATE=?, EL_STATE=? WHERE EL_ID=? AND EL_CAT_ID=?",
                     {Date, 1, ElementID, CatalogID}, &changed) &&
             changed > 0;
        break;
    default:
        break;
    }
    // Runs last because it needs the operation as the switch left it, and numbers are stored only
    // for an element that was written.
    if (ok && (CatalogID == 1 || CatalogID == 2))
        WritePhones(bridge);
    return ok;
}

void TElementStoreObject::WritePhones(TADOSimpleBridge& bridge)
{
    // The numbers are derived data: a failure here leaves the element
    // written and only its phone lookup stale until the next record.
    const std::string savedError = bridge.LastError();
    // TryExec may change both the error text and this mark, and WriteRecord reads them after a
    // failure. Both are put back on either way out, so a phone error is not taken for the
    // element's own.
    const bool savedDbFailed = DbFailed;
    int64_t changed = 0;
    if (Operation == kStoreOpDel) {
        TryExec(bridge, *this, "UPDATE PHONES SET PH_DELST=? WHERE PH_ELID=? AND PH_CATID=?", {1, ElementID, CatalogID},
                &changed);
        bridge.SetLastError(savedError);
        DbFailed = savedDbFailed;
        return;
    }
    // A record that is still an ADD here has just inserted its element, so it skips the DELETE.
    if (Operation == kStoreOpMod)
        TryExec(bridge, *this, "DELETE FROM PHONES WHERE PH_ELID=? AND PH_CATID=?", {ElementID, CatalogID}, &changed);
    // Counts the rows stored, not the numbers tried, so PH_IID has no gaps: if the second of three
    // is refused, the third gets 1.
    int index = 0;
    for (const TStorePhoneRow& row : CollectElementPhones(CatalogID, Content)) {
        std::string extension, number;
        SplitPhoneExtension(row.Number, extension, number);
        // PH_NUMB keeps the number as collected, while PH_NUMB7 is made from the part that
        // SplitPhoneExtension put in `number`. State goes into PH_DELST, so an element with a
        // folded deletion has its numbers marked as deleted too.
        if (TryExec(bridge, *this,
                    "INSERT INTO PHONES (PH_IID, PH_ELID, PH_CATID, PH_TYPE, PH_DELST, PH_NUMB, PH_NUMB7) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {index, ElementID, CatalogID, row.Type, State, row.Number, PhoneTail7(number)}, &changed) &&
            changed > 0)
            ++index;
    }
    bridge.SetLastError(savedError);
    DbFailed = savedDbFailed;
}

std::string TElementStoreObject::GetLogText() const
{
    return TCustomCatalogStoreObject::GetLogText() + Format(" State=%d %d:%d Name=%s CCount=%d", State, ElementID,
                                                            CatalogID, Name, static_cast<int64_t>(Content.size()));
}

void TLinkStoreObject::Parse()
{
    TStoreRecordFields f;
    DecodeStoreRecord(kStoreTableLink, Operation, Body, BodyLength, f);
    ElementID1 = f.ElementID1;
    CatalogID1 = f.CatalogID1;
    ElementID2 = f.ElementID2;
    CatalogID2 = f.CatalogID2;
    Tag = f.Tag;
    // Both ends are checked, since ApplyStoreRecords uses both numbers to reach the model.
    CheckRecordCatalogNumber(CatalogID1);
    CheckRecordCatalogNumber(CatalogID2);
}

bool TLinkStoreObject::WriteToDB(TADOSimpleBridge& bridge)
{
    TCustomCatalogStoreObject::WriteToDB(bridge);
    int64_t changed = 0;
    bool ran = false;
    switch (Operation) {
    case kStoreOpAdd:
        // Unlike an element, a link that exists already is not updated instead. The duplicate
        // makes the write fail without setting DbFailed.
        ran = TryExec(bridge, *this,
                      "INSERT INTO LINKS (LINK_CAT_ID_1, LINK_EL_ID_1, LINK_CAT_ID_2, LINK_EL_ID_2, LINK_TAG) "
                      "VALUES (?, ?, ?, ?, ?)",
                      {CatalogID1, ElementID1, CatalogID2, ElementID2, Tag}, &changed);
        break;
    case kStoreOpMod:
        ran = TryExec(bridge, *this,
                      "UPDATE LINKS SET LINK_TAG=? WHERE LINK_CAT_ID_1=? AND LINK_EL_ID_1=? AND LINK_CAT_ID_2=? "
                      "AND LINK_EL_ID_2=?",
                      {Tag, CatalogID1, ElementID1, CatalogID2, ElementID2}, &changed);
        break;
    case kStoreOpDel:
        // The tag is not compared, so the link goes whether or not it is the main parent.
        ran = TryExec(bridge, *this,
                      "DELETE FROM LINKS WHERE LINK_CAT_ID_1=? AND LINK_EL_ID_1=? AND LINK_CAT_ID_2=? AND "
                      "LINK_EL_ID_2=?",
                      {CatalogID1, ElementID1, CatalogID2, ElementID2}, &changed);
        break;
    default:
        break;
    }
    // A statement that ran but matched no link counts as a failure, as does an operation the
    // switch does not know.
    return ran && changed > 0;
}

std::string TLinkStoreObject::GetLogText() const
{
    return TCustomCatalogStoreObject::GetLogText() +
           Format(" FCatID1=%d FElID1=%d FCatID2=%d FElID2=%d", CatalogID1, ElementID1, CatalogID2, ElementID2);
}

// ---------------------------------------------------------------------------
// TStoreCatalogClient

TStoreCatalogClient::TStoreCatalogClient(TComponent* owner)
    : TComponent(owner), FBridge(std::make_unique<TADOSimpleBridge>(std::string()))
{
    FBridge->ScriptResource = kCatalogScriptResource;
}

TStoreCatalogClient::~TStoreCatalogClient() = default;

void TStoreCatalogClient::SetDataFolder(const std::string& folder)
{
    std::string f = folder.empty() ? GetProgramDir() : folder;
    // The file names below are appended directly, so the folder must end with a slash: "/data"
    // becomes "/data/".
    if (f.empty() || f.back() != '/')
        f += '/';
    FDataFolder = f;
    FBridge->SetFileName(FDataFolder + kCatalogDbFileName);
    FBridge->ScriptFile = FDataFolder + kCatalogScriptFileName;
}

void TStoreCatalogClient::Log(const std::string& text)
{
    OnLog(this, text);
}

void TStoreCatalogClient::ParseMessage(int serverId, uint32_t msgNumber, int date, int msgType, std::string_view bytes)
{
    int64_t offset = StoreRecordsStart(msgType);
    for (;;) {
        // A record that does not fit ends the message, and the records
        // before it stay.
        TStoreRecordFrame frame;
        const TStoreFrame found = NextStoreRecord(bytes, offset, frame);
        std::unique_ptr<TCustomCatalogStoreObject> rec;
        // The object is made before the result is examined because the BodyPastEnd message needs
        // its class name. That result comes only after the table was recognised, so `rec` is set
        // there; for End and HeaderPastEnd the table is still kStoreTableNone and `rec` stays
        // null.
        switch (frame.Table) {
        case kStoreTableCatalog:
            rec = std::make_unique<TCatalogStoreObject>();
            break;
        case kStoreTableElement:
            rec = std::make_unique<TElementStoreObject>();
            break;
        case kStoreTableLink:
            rec = std::make_unique<TLinkStoreObject>();
            break;
        default:
            break;
        }
        switch (found) {
        case TStoreFrame::Record:
            break;
        case TStoreFrame::End:
            return;
        case TStoreFrame::HeaderPastEnd:
            Log(Format("MSG=%d:%d record header past the end dropped Offset=%d", serverId,
                       static_cast<int64_t>(msgNumber), frame.Offset));
            return;
        case TStoreFrame::UnknownTable:
            Log(Format("MSG=%d:%d Class=UNKNOWN dropped Header.opTable=%d", serverId, static_cast<int64_t>(msgNumber),
                       frame.Table));
            return;
        case TStoreFrame::BodyPastEnd:
            Log(Format("MSG=%d:%d Class=%s dropped Body=%d past the end Offset=%d", serverId,
                       static_cast<int64_t>(msgNumber), rec->ClassName(), frame.BodyLength, frame.Offset));
            return;
        }
        // Parse reads Operation, Body and BodyLength, so they must be set before the call.
        rec->Operation = frame.Operation;
        rec->Table = frame.Table;
        rec->BodyLength = frame.BodyLength;
        rec->Body = std::string(frame.Body);
        try {
            rec->Parse();
            // The fields now hold what later steps need, and the raw bytes of a large catalogue
            // would otherwise stay in memory until FinishApply.
            rec->Body.clear();
            rec->Body.shrink_to_fit();
            rec->ServerID = serverId;
            rec->MsgNumber = msgNumber;
            rec->Date = date;
            rec->MsgType = msgType;
            // Records that fail to parse are not counted, so this is the record's index in
            // FRecords at arrival. SortKey uses it to keep that order.
            rec->SeqNumber = static_cast<int>(FRecords.size());
            FRecords.push_back(std::move(rec));
        } catch (const std::exception& e) {
            // Framing has already moved the offset past this record, so the loop goes on with the
            // next one.
            Log(Format("MSG=%d:%d Class=%s dropped with message=%s", serverId, static_cast<int64_t>(msgNumber),
                       rec->ClassName(), std::string(e.what())));
        }
    }
}

int TStoreCatalogClient::CoalesceRecords()
{
    // Keys are computed once: a full catalogue brings tens of thousands of
    // records.
    std::vector<std::pair<TSortKey, std::unique_ptr<TCustomCatalogStoreObject>>> keyed;
    keyed.reserve(FRecords.size());
    // Moving the pointers out leaves null slots in FRecords until the sorted ones are put back
    // below. The objects stay where they are.
    for (auto& r : FRecords) {
        TSortKey key = SortKey(*r);
        keyed.emplace_back(key, std::move(r));
    }
    // Brings the records of one row together, oldest first, so the pass below needs to remember
    // just one current record.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        FRecords[i] = std::move(keyed[i].second);
    FPending.clear();
    TCustomCatalogStoreObject* current = nullptr;
    for (const auto& owned : FRecords) {
        TCustomCatalogStoreObject* r = owned.get();
        // A skipped record does not enter FPending but stays owned by FRecords until FinishApply.
        if (!r->IsApplicable())
            continue;
        // The sort guarantees that no further record of the previous row follows, so its result is
        // final and can be queued.
        if (!r->SameKey(current)) {
            if (current)
                FPending.push_back(current);
            current = r;
            continue;
        }
        auto* currentElement = dynamic_cast<TElementStoreObject*>(current);
        auto* element = dynamic_cast<TElementStoreObject*>(r);
        switch (r->Operation) {
        case kStoreOpMod:
            // The row is not in the database yet, so the newer record takes over the ADD: ADD with
            // name "A" and then MOD with name "B" become one ADD with "B".
            if (current->Operation == kStoreOpAdd) {
                r->Operation = kStoreOpAdd;
                current = r;
            } else if (current->Operation == kStoreOpMod) {
                current = r;
            } else {
                break;  // a change after a deletion is dropped
            }
            // Clears a deletion folded in earlier: ADD, DEL, MOD ends as an ADD with state 0. A
            // row whose first record is a DEL does not get here, because the branch above leaves
            // the switch.
            if (element)
                element->State = 0;
            break;
        case kStoreOpDel:
            // An element keeps its operation and texts and only changes state, so ADD followed by
            // DEL inserts a row already marked as deleted. Other records become a plain deletion.
            if (currentElement)
                currentElement->State = 1;
            else
                current->Operation = kStoreOpDel;
            break;
        case kStoreOpAdd:
            // Replaces whatever came before. After DEL and ADD the element's row may still exist,
            // marked as deleted; the INSERT then fails, and the UPDATE in WriteToDB sets its state
            // back to 0.
            current = r;
            if (element)
                element->State = 0;
            break;
        default:
            // An unknown operation on the same row stands as its own record;
            // writing it fails and is reported.
            FPending.push_back(current);
            current = r;
            break;
        }
    }
    // The last row has no successor in the loop to queue it.
    if (current)
        FPending.push_back(current);
    return static_cast<int>(FPending.size());
}

TCustomCatalogStoreObject* TStoreCatalogClient::WriteRecord(int index, bool& ok, std::string& errorText)
{
    ok = false;
    errorText.clear();
    FLastWriteDbError = false;
    // Answers null as a failed write does, but removes nothing from FPending.
    if (index < 0 || index >= static_cast<int>(FPending.size())) {
        errorText = kEmptyError;
        return nullptr;
    }
    TCustomCatalogStoreObject* rec = FPending[static_cast<size_t>(index)];
    // Set to true only by a failure, so a mark from an earlier attempt must be cleared first.
    rec->DbFailed = false;
    try {
        ok = rec->WriteToDB(*FBridge);
    } catch (const std::exception& e) {
        FBridge->SetLastError(e.what());
        rec->DbFailed = true;
        // An exception from the logging itself must not escape, or the record would stay in
        // FPending without its error being reported.
        try {
            LogException("catstore>", e, this);
        } catch (...) {
        }
        Log("catstore> " + std::string(e.what()));
        ok = false;
    }
    if (ok)
        return rec;
    errorText = FBridge->LastError();
    if (errorText.empty())
        errorText = kEmptyError;
    // Lets the caller tell a failing database from a record that was merely refused, such as a
    // duplicate link or a change that matched no row.
    FLastWriteDbError = rec->DbFailed;
    // The records behind move up one place, so after a null the caller must use the same index
    // again: when record 1 of three fails, the former record 2 is now at 1. What remains at the
    // end is what was written.
    FPending.erase(FPending.begin() + index);
    return nullptr;
}

void TStoreCatalogClient::FinishApply()
{
    // The handlers get the list while its objects still exist. Clearing FRecords below destroys
    // them, so a handler must not keep the pointers.
    OnApplied(this, FPending);
    FPending.clear();
    FRecords.clear();
}

std::string TStoreCatalogClient::ReadElementContent(int elementId, int catalogNumber)
{
    if (!FBridge->IsConnected())
        return {};
    try {
        TBridgeSelect q(FBridge.get());
        // EL_STATE is not tested, so a deleted element's content is returned too. An empty answer
        // can mean no connection, no such row, an error or empty content.
        q.Open("SELECT EL_CONTENT FROM ELEMENTS WHERE EL_CAT_ID=? AND EL_ID=?", {catalogNumber, elementId});
        if (q.Eof())
            return {};
        return q.FieldAsString(0);
    } catch (const std::exception&) {
        return {};
    }
}

bool TStoreCatalogClient::FindElementByContent(const std::vector<int>& catalogNumbers, std::string_view text,
                                               std::string& content, int& catalogNumber, int& elementId)
{
    // Reset first, so a search that finds nothing does not leave the result of an earlier one with
    // the caller.
    content.clear();
    catalogNumber = 0;
    elementId = 0;
    if (catalogNumbers.empty() || !FBridge->IsConnected())
        return false;
    try {
        TBridgeSelect q(FBridge.get());
        q.Open("SELECT EL_CAT_ID, EL_ID, EL_CONTENT FROM ELEMENTS WHERE EL_STATE=0 AND EL_CAT_ID IN " +
               JoinIntIDs(catalogNumbers));
        for (; !q.Eof(); q.Next()) {
            std::string c = q.FieldAsString(2);
            // A byte-for-byte search of the whole content, so case matters and an empty `text`
            // matches the first row. The query sets no order, so with several matches the first
            // row delivered wins.
            if (c.find(text) == std::string::npos)
                continue;
            catalogNumber = q.FieldAsInteger(0);
            elementId = q.FieldAsInteger(1);
            content = std::move(c);
            return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

// ---------------------------------------------------------------------------
// The model's steps of the pass (declared with TBaseCatalogClient)

void TBaseCatalogClient::ApplyStoreRecords(const std::vector<TCustomCatalogStoreObject*>& pending)
{
    for (TCustomCatalogStoreObject* rec : pending) {
        try {
            if (auto* c = dynamic_cast<TCatalogStoreObject*>(rec)) {
                // A catalogue that was already in the database arrives here as a change, because
                // its failed INSERT switched the operation, and is passed over.
                if (c->Operation == kStoreOpAdd)
                    GetOrCreateCatalog(c->CatalogID);
            } else if (auto* e = dynamic_cast<TElementStoreObject*>(rec)) {
                if (e->Operation == kStoreOpAdd) {
                    TBaseCatalog* cat = GetOrCreateCatalog(e->CatalogID);
                    // The state is set separately because an ADD may carry a folded deletion, in
                    // which case the element enters the model already marked as deleted.
                    if (TBaseElement* el = cat ? cat->AddElement(e->ElementID, e->Name, 0, e->Content) : nullptr)
                        el->SetState(e->State);
                } else if (e->Operation == kStoreOpMod) {
                    // A deletion folded into the change leaves the element
                    // deleted; a missing element is not created.
                    if (TBaseElement* el = FindElement(e->ElementID, e->CatalogID)) {
                        el->Update(e->Name, e->Content);
                        el->SetState(e->State);
                    }
                } else if (e->Operation == kStoreOpDel) {
                    if (TBaseElement* el = FindElement(e->ElementID, e->CatalogID))
                        el->Delete();
                }
            } else if (auto* l = dynamic_cast<TLinkStoreObject*>(rec)) {
                if (l->Operation == kStoreOpAdd) {
                    // The child comes first, as element and catalogue, and the parent last, as
                    // catalogue and element. Swapping a pair would still compile, since they are
                    // all integers.
                    AddLink(l->ElementID2, l->CatalogID2, l->Tag == 1, l->CatalogID1, l->ElementID1);
                } else if (l->Operation == kStoreOpDel) {
                    TBaseElement* parent = FindElement(l->ElementID1, l->CatalogID1);
                    TBaseElement* child = FindElement(l->ElementID2, l->CatalogID2);
                    // Both elements must be in the model before the link can be removed; the log
                    // line shows which one was not found.
                    if (parent && child)
                        child->RemoveParent(parent);
                    else
                        Log(Format("DEL error no link El1=[%d:%d]=%s El2=[%d:%d]=%s", l->CatalogID1, l->ElementID1,
                                   parent ? "True" : "False", l->CatalogID2, l->ElementID2, child ? "True" : "False"));
                }
            }
        } catch (const std::exception&) {
            // One record that cannot be applied does not stop the others.
        }
    }
    Log("Start view update");
    // Sent after the loop, so the receivers see the model with the whole list applied.
    NotifyStoreApplied(pending);
    Log("End view update");
}

void TBaseCatalogClient::NotifyStoreApplied(const std::vector<TCustomCatalogStoreObject*>& pending)
{
    // The message carries the address of the caller's list and not a copy, so a receiver may use
    // it only while that list and its records live.
    SendBusMessage(RM_CATALOGSTORE_ENDCASH, reinterpret_cast<WPARAM>(&pending), 0);
}

void TBaseCatalogClient::LoadCache(const TIntIDs& linkCatalogs1, const TIntIDs& linkCatalogs2,
                                   const TIntIDs& elementCatalogs)
{
    // Creates the catalogues named in any of the lists up front, so one without rows in the
    // database exists in the model too.
    for (const TIntIDs* list : {&linkCatalogs1, &linkCatalogs2, &elementCatalogs})
        for (int number : *list)
            GetOrCreateCatalog(number);
    BeginUpdate();
    const auto started = std::chrono::steady_clock::now();
    TADOSimpleBridge* bridge = Bridge();
    // Errors are caught here so that the EndUpdate below still runs and closes the BeginUpdate
    // above.
    try {
        TBridgeSelect q(bridge);
        q.Open("SELECT EL_CAT_ID, EL_ID, EL_NAME, EL_CONTENT, EL_STATE FROM ELEMENTS WHERE EL_CAT_ID in " +
               JoinIntIDs(elementCatalogs));
        for (; !q.Eof(); q.Next()) {
            // Read outside the inner try so that the log line can name the element. A row that
            // fails to load is skipped, while an error in the query itself ends the loading.
            const int id = q.FieldAsInteger(1);
            try {
                TBaseCatalog* cat = GetOrCreateCatalog(q.FieldAsInteger(0));
                TBaseElement* el = cat ? cat->AddElement(id, CapStoreName(q.FieldAsString(2)), 0, q.FieldAsString(3)) : nullptr;
                if (!el)
                    throw std::runtime_error("no element");
                el->SetState(q.FieldAsInteger(4));
            } catch (const std::exception&) {
                Log(Format(W("Не удалось добавить элемент id=%d"), id));
            }
        }
        q.Close();
        // Links are read after the elements they join, and only when both ends have catalogues to
        // select.
        if (!linkCatalogs1.empty() && !linkCatalogs2.empty()) {
            q.Open("SELECT LINK_CAT_ID_1, LINK_EL_ID_1, LINK_CAT_ID_2, LINK_EL_ID_2, LINK_TAG FROM LINKS WHERE "
                   "LINK_CAT_ID_1 in " +
                   JoinIntIDs(linkCatalogs1) + " AND LINK_CAT_ID_2 in " + JoinIntIDs(linkCatalogs2));
            // The columns are in table order, parent first, while AddLink takes the child first: 3
            // and 2 are the child's element and catalogue, 0 and 1 the parent's catalogue and
            // element.
            for (; !q.Eof(); q.Next())
                AddLink(q.FieldAsInteger(3), q.FieldAsInteger(2), q.FieldAsInteger(4) == 1, q.FieldAsInteger(0),
                        q.FieldAsInteger(1));
        }
    } catch (const std::exception& e) {
        Log("LoadCache " + std::string(e.what()));
    }
    EndUpdate();
    // Measured after EndUpdate, so the logged time includes the work done there. The steady clock
    // is not affected by changes to the system time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Log(Format(W("Кэширование каталога %.3f сек"), seconds));
}
