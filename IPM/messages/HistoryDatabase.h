#pragma once
// The signed-in user's history database (history.mdb in his folder): made
// from the creation script SQL_HISTORY when missing, brought up to date when
// an older file lacks tables or columns, and handed at each user change to
// what keeps data in it, in this order: the message-number store, the
// catalogue model, the message store (which purges reported deletions of a
// file that existed), the server-kept objects' cache and the picture cache.
// One bridge at a time; the previous user's is freed after the new one is
// handed out.
//
// GUI thread. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class TADOSimpleBridge;
class TBaseCatalogClient;
class TMsgController;
class TMsgsIDStorage;
class TOnlineObjContainer;

// Brings the tables of an open history database up to date: tables an
// older file lacks are made from the creation script's statements, missing
// columns added. False when a step from the forum columns on failed (the
// later steps are then not run); the first two steps only log a failure.
bool UpgradeHistoryTables(TADOSimpleBridge& Bridge);

class THistoryDatabase {
public:
    THistoryDatabase();
    ~THistoryDatabase();
    THistoryDatabase(const THistoryDatabase&) = delete;
    THistoryDatabase& operator=(const THistoryDatabase&) = delete;

    // Opens the bridge with the hub's opening step (folder, rights, repair
    // dialog); false means the application ends. Without it the bridge's
    // Connect is called.
    std::function<bool(TADOSimpleBridge&)> OpenDatabase;

    // Where the bridge goes (none of them owned; each may be null).
    TBaseCatalogClient* Catalog = nullptr;
    TMsgController* Messages = nullptr;
    TOnlineObjContainer* OnlineObjects = nullptr;
    bool PictureCache = true;

    // The user-change step: the user's database in <DataFolder><id>/, or
    // none in no-user mode (id 0 or below, or the demo id 10000). False when
    // the database could not be opened (the caller ends the application).
    bool OpenUserDatabase(int UserId, const std::string& DataFolder);
    // Hands out no database and frees the bridge (the end of the program).
    void Close();

    TADOSimpleBridge* Bridge() const { return FBridge.get(); }
    // Whether the bridge is one this database opened and has freed since
    // (a listener may have kept an announcement of it).
    bool IsRetired(const TADOSimpleBridge* Bridge) const { return FRetired.count(Bridge) != 0; }
    TMsgsIDStorage* MsgsIDStorage() const { return FIds.get(); }

private:
    void HandOut(TADOSimpleBridge* Bridge, bool Created);
    void Announce();

    // The opening is announced on the bus from the event loop, through this
    // database's own hidden window: an announcement still queued when the
    // bridge was replaced or closed, or this database freed, is dropped
    // instead of carrying a freed bridge to the listeners.
    uintptr_t FWnd = 0;
    uint32_t FOpening = 0;  // counts openings and closings

    std::unique_ptr<TADOSimpleBridge> FBridge;
    std::unique_ptr<TMsgsIDStorage> FIds;
    std::set<const TADOSimpleBridge*> FRetired;
};
