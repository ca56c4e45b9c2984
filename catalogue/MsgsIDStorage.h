#pragma once
// The highest message numbers received, per server and message type, kept
// in table INFOMSG of a local database (the catalogue database, the user's
// history or task database), so that every numbered stream is fetched from
// where the last run stopped. Also the small point lists the message
// features use to track single messages, named by (server id, number).
//
// Type 1005 is stored as 40005 (and read back from it); every other type is
// stored as it is.
//
// Threads: TMsgsIDStorage runs on any thread through its bridge, each
// statement under the bridge's lock; the collectors and point lists are
// plain objects of one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"

class TADOSimpleBridge;
class TMaxShortMsgCnt;

// Catalogue section messages of type 1005 share their stream with nothing
// else but are kept under a number no other stream uses.
constexpr int kSectionMsgType = 1005;
constexpr int kSectionStoredType = 40005;

// The stored form of a message type.
int StoredMsgType(int type);

// The INFOMSG table of one database.
class TMsgsIDStorage : public TObject {
public:
    TMsgsIDStorage() = default;
    ~TMsgsIDStorage() override;
    TMsgsIDStorage(const TMsgsIDStorage&) = delete;
    TMsgsIDStorage& operator=(const TMsgsIDStorage&) = delete;

    // Nothing for the same bridge. Otherwise unbinds from the former bridge
    // (when it points back here), binds both ways and, when the new bridge
    // is open and has no INFOMSG, creates it (errors kept in the bridge).
    // nullptr unbinds.
    void SetBridge(TADOSimpleBridge* bridge);
    TADOSimpleBridge* Bridge() const { return FBridge; }

    // The (server id, number) pairs stored for the type as 8-byte entries
    // (int32 server id, int32 number, little-endian) in row order; answers
    // the number of rows. 0 and an empty string with the bridge closed or on
    // any error.
    int ReadLastIDs(int type, std::string& packed);
    // Stores the number for (server, type), replacing what was there (also
    // by a lower number). Errors are swallowed.
    void SaveLastID(int serverId, uint32_t number, int type);
    // SaveLastID (server id, highest number, stored type) for every entry
    // when the bridge is open; the user id is not stored. Errors are
    // swallowed.
    void SaveMaxCounts(const TMaxShortMsgCnt& counts);

    // The CREATE TABLE statement of INFOMSG.
    static std::string CreateTableSql();

private:
    TADOSimpleBridge* FBridge = nullptr;  // not owned
};

// The highest numbers of one received batch, keyed by (user id, stored
// type, server id).
class TMaxShortMsgCnt : public TObject {
public:
    struct TItem {
        int UserID = 0;
        int Type = 0;  // stored type
        int ServerID = 0;
        uint32_t MaxNumber = 0;
    };

    // Maps the type to its stored form; a new key is appended, a known one
    // keeps the higher number (unsigned comparison).
    void Add(int userId, int type, uint32_t number, int serverId);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // -1 when absent. `storedType` is the stored form.
    int IndexOf(int userId, int storedType, int serverId) const;
    const TItem& GetItem(int index) const { return FItems.at(static_cast<size_t>(index)); }
    const std::vector<TItem>& Items() const { return FItems; }

private:
    std::vector<TItem> FItems;
};

class TShortMsgPoint : public TObject {
public:
    TShortMsgPoint() = default;
    TShortMsgPoint(int serverId, int number) : ServerID(serverId), Number(number) {}
    int ServerID = 0;
    int Number = 0;
};

// By server id, then by number (negative, 0, positive).
int ComparePoints(const TShortMsgPoint& a, const TShortMsgPoint& b);

// An owning list of points.
class TShortMsgPointContainer : public TObject {
public:
    void Add(int serverId, int number);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TShortMsgPoint* GetItem(int index) const;  // nullptr out of range
    // The first point with that pair (linear); -1 when absent.
    int IndexOf(int serverId, int number) const;
    // Deletes the first such point; true when there was one.
    bool Remove(int serverId, int number);
    void Delete(int index);  // ignored out of range

private:
    std::vector<std::unique_ptr<TShortMsgPoint>> FItems;
};

class TShortMsgTimePoint : public TShortMsgPoint {
public:
    TShortMsgTimePoint() = default;
    TShortMsgTimePoint(int serverId, int number, uint32_t time) : TShortMsgPoint(serverId, number), Time(time) {}
    uint32_t Time = 0;  // Unix seconds
};

// An owning list of time points.
class TShortMsgTimePointList : public TObject {
public:
    void Add(int serverId, int number, uint32_t time);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TShortMsgTimePoint* GetItem(int index) const;  // nullptr out of range
    void Delete(int index);                        // ignored out of range
    int IndexOf(int serverId, int number) const;   // first match; -1 when absent
    int IndexOfItem(const TShortMsgTimePoint* point) const;
    TShortMsgTimePoint* Find(int serverId, int number) const;
    // Deletes the first match; answers its former index, -1 when absent.
    int Remove(int serverId, int number);
    // Absent: appends and answers true. Present: false when its time is the
    // same or later (unsigned), else takes the new time and answers true.
    bool UpdateIfNewer(int serverId, int number, uint32_t time);

private:
    std::vector<std::unique_ptr<TShortMsgTimePoint>> FItems;
};
