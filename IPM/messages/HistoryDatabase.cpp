// The signed-in user's history database: opening at each user change,
// bringing older files up to date, handing the bridge out.

#include "IPM/messages/HistoryDatabase.h"

#include "IPM/messages/MsgController.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/DbUpgrade.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/localdb/localdb.h"
#include "richformat/RFCache.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kDemoUser = 10000;
// To the database's own window: announce opening number WParam if it is
// still the open one.
constexpr uint32_t kAnnounceOpening = WM_USER + 1;

// The table and column names are spliced into the statement text, since SQL cannot bind
// identifiers, so pass constants here. Rows already in the table get NULL in the new column; a
// caller that needs 0 has to write it afterwards.
void AddIntColumn(TADOSimpleBridge& B, const char* Table, const char* Column)
{
    B.ExecSQL(std::string("ALTER TABLE ") + Table + " ADD COLUMN " + Column + " INTEGER NULL");
}

}  // namespace

bool UpgradeHistoryTables(TADOSimpleBridge& B)
{
    // The first two steps only skip ahead on failure.
    try {
        if (!DbHasTable(B, "SEROBJ", "SO_ID"))
            DbCreateTableFromScript(B, "SEROBJ");
    } catch (const std::exception& e) {
        WriteLog(std::string("SEROBJ update error ") + e.what());
    }
    try {
        if (!DbHasTable(B, "FORUM_READ_I", "FRI_SERID"))
            DbCreateTableFromScript(B, "FORUM_READ_I");
    } catch (const std::exception& e) {
        WriteLog(std::string("FORUM_READ_I update error ") + e.what());
    }
    // These steps share one try block: the first exception skips the remaining steps and the
    // indexes below, and the false result makes OpenUserDatabase leave out the bus announcement.
    // The bridge is still handed out and the opening still counts as successful.
    try {
        if (!DbHasColumn(B, "FORUM_MESGLIST", "ROOT_SERID"))
            AddIntColumn(B, "FORUM_MESGLIST", "ROOT_SERID");
        if (!DbHasColumn(B, "FORUM_MESGLIST", "ROOT_NUMID"))
            AddIntColumn(B, "FORUM_MESGLIST", "ROOT_NUMID");
        if (!DbHasTable(B, "NOTES", "NT_ID"))
            DbCreateTableFromScript(B, "NOTES");
        if (!DbHasTable(B, "SYNCHISTORY", "SH_SER_ID"))
            DbCreateTableFromScript(B, "SYNCHISTORY");
        if (!DbHasTable(B, "COMMENTS", "CM_SER_ID"))
            DbCreateTableFromScript(B, "COMMENTS");
        if (!DbHasTable(B, "UNKNOWNMSGS", "UN_SER_ID"))
            DbCreateTableFromScript(B, "UNKNOWNMSGS");
        if (!DbHasTable(B, "LOCMSG", "LC_ELID"))
            DbCreateTableFromScript(B, "LOCMSG");
        // An existing call table gains each state column separately, and the UPDATE turns the
        // NULLs left by ADD COLUMN into 0. A missing table is made whole by the script and needs
        // neither step.
        if (DbHasTable(B, "SIPCALLS", "SC_ID")) {
            if (!DbHasColumn(B, "SIPCALLS", "SC_SYNCSTATE")) {
                AddIntColumn(B, "SIPCALLS", "SC_SYNCSTATE");
                B.ExecSQL("UPDATE SIPCALLS SET SC_SYNCSTATE=0");
            }
            if (!DbHasColumn(B, "SIPCALLS", "SC_SENDSTATE")) {
                AddIntColumn(B, "SIPCALLS", "SC_SENDSTATE");
                B.ExecSQL("UPDATE SIPCALLS SET SC_SENDSTATE=0");
            }
        } else {
            DbCreateTableFromScript(B, "SIPCALLS");
        }
        // The absence of INCREMENT_ID doubles as the mark that the root ids have not been filled
        // in yet. The column is therefore added after the UPDATE: if the UPDATE throws, the column
        // stays missing and the next opening tries again.
        if (!DbHasColumn(B, "FORUM_MESGLIST", "INCREMENT_ID")) {
            B.ExecSQL("UPDATE FORUM_MESGLIST SET ROOT_SERID=MSG_SERID, ROOT_NUMID=MSG_NUMID "
                      "WHERE ROOT_SERID=0 AND ROOT_NUMID=0");
            AddIntColumn(B, "FORUM_MESGLIST", "INCREMENT_ID");
        }
        if (!DbHasTable(B, "FORUM_EDITEDMESG", "INCREMENT_ID"))
            DbCreateTableFromScript(B, "FORUM_EDITEDMESG");
    } catch (const std::exception& e) {
        WriteLog(std::string("history database update error ") + e.what());
        return false;
    }
    // The forums' unread counts and the notices above the newest one shown
    // read through these instead of every notice; an older file gains them.
    // Without them everything still works, only slower.
    try {
        // These come after the steps above because the second index needs INCREMENT_ID, which an
        // older file has just gained. IF NOT EXISTS makes them harmless at each later opening.
        B.ExecSQL("CREATE INDEX IF NOT EXISTS FORUM_MESGLIST_UNREAD_INDEX ON FORUM_MESGLIST "
                  "(MSG_FLAG_NEW, MSG_PRIORITY, FORUM_ID)");
        B.ExecSQL("CREATE INDEX IF NOT EXISTS FORUM_MESGLIST_FORUM_INCREMENT_INDEX ON FORUM_MESGLIST "
                  "(FORUM_ID, INCREMENT_ID)");
    } catch (const std::exception& e) {
        WriteLog(std::string("FORUM_MESGLIST index update error ") + e.what());
    }
    return true;
}

THistoryDatabase::THistoryDatabase() : FIds(std::make_unique<TMsgsIDStorage>()) {}

THistoryDatabase::~THistoryDatabase()
{
    Close();
    DeallocateHWnd(FWnd);
}

// Posting instead of sending lets OpenUserDatabase finish handing out the bridge before listeners
// hear of it. The number tells stale messages apart: if opening 1 is still queued when the user
// changes, FOpening is 2, message 1 is dropped and message 2 alone reaches the bus.
void THistoryDatabase::Announce()
{
    if (!FWnd) {
        FWnd = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == kAnnounceOpening && m.WParam == FOpening && FBridge)
                SendBusMessage(RM_DATABASE_CHANGED, 2, reinterpret_cast<LPARAM>(FBridge.get()));
        });
    }
    PostMessage(FWnd, kAnnounceOpening, FOpening, 0);
}

// Serves both ways: a bridge gives the database out, null takes it back from the same holders.
void THistoryDatabase::HandOut(TADOSimpleBridge* Bridge, bool Created)
{
    if (Catalog)
        Catalog->HistoryBridge = Bridge;
    if (Messages) {
        Messages->SetDatabase(Bridge);
        // A file created just now holds no messages, so there is nothing to purge.
        if (Bridge && !Created)
            Messages->PurgeDeleted();
    }
    if (OnlineObjects) {
        WriteLog("online objs loading");
        OnlineObjects->SetBridge(Bridge);
        WriteLog("online objs loaded");
    }
    if (PictureCache)
        CreateImageCacheTable(Bridge);
}

bool THistoryDatabase::OpenUserDatabase(int UserId, const std::string& DataFolder)
{
    // A zero LParam tells listeners to drop the current bridge while it is still alive.
    SendBusMessage(RM_DATABASE_CHANGED, 2, 0);
    // Counted before anything is opened, so an announcement still queued for the previous bridge
    // no longer matches.
    ++FOpening;
    // The previous bridge is kept alive in a local until HandOut has replaced the pointers to it;
    // freeing it here would leave the holders with a dangling pointer in between.
    std::unique_ptr<TADOSimpleBridge> old = std::move(FBridge);
    if (old)
        FRetired.insert(old.get());
    bool created = false;
    bool ok = true;
    // No-user mode still makes a bridge and hands it out non-null, but does not connect, upgrade
    // or announce it, and the result is true.
    if (UserId <= 0 || UserId == kDemoUser) {
        FIds->SetBridge(nullptr);
        FBridge = std::make_unique<TADOSimpleBridge>(std::string());
        // The allocator may reuse the address of a bridge freed earlier. Without this, IsRetired
        // would report the live bridge as a freed one.
        FRetired.erase(FBridge.get());
        FBridge->ScriptResource = "SQL_HISTORY";
    } else {
        // The folder must end with a separator: "data/" and id 42 give "data/42/history.mdb".
        FBridge = std::make_unique<TADOSimpleBridge>(DataFolder + std::to_string(UserId) + "/history.mdb");
        FRetired.erase(FBridge.get());
        FBridge->ScriptResource = "SQL_HISTORY";
        const bool opened = OpenDatabase ? OpenDatabase(*FBridge) : FBridge->Connect();
        if (!opened) {
            ok = false;
        } else {
            created = FBridge->Created();
            FIds->SetBridge(FBridge.get());
            if (UpgradeHistoryTables(*FBridge))
                Announce();
        }
    }
    // After a failed opening the holders get null, although Bridge() still returns the unopened
    // object.
    HandOut(ok ? FBridge.get() : nullptr, created);
    try {
        old.reset();
    } catch (const std::exception& e) {
        WriteLog(std::string(e.what()) + "lastDBBridge.Free error");
    }
    return ok;
}

void THistoryDatabase::Close()
{
    if (!FBridge)
        return;
    // Those bound to the database let it go before it closes.
    SendBusMessage(RM_DATABASE_CHANGED, 2, 0);
    HandOut(nullptr, false);
    FIds->SetBridge(nullptr);
    FRetired.insert(FBridge.get());
    FBridge.reset();
    // Together with the empty FBridge this drops any announcement still in the queue.
    ++FOpening;
}
