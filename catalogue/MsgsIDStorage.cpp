/*
 * Keeps the last message number for each server and message type in the INFOMSG table, and holds
 * message points in memory. TMaxShortMsgCnt gathers the highest numbers as messages are counted,
 * SaveMaxCounts passes them to SaveLastID, and ReadLastIDs packs the stored rows into bytes. Types
 * go through StoredMsgType on both the writing and reading side, so they must be mapped alike. The
 * storage and its bridge point at each other, a link that SetBridge and the destructor keep in
 * step. The point lists own their points and do not touch the database.
 */
#include "catalogue/MsgsIDStorage.h"

#include <algorithm>
#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "protocol/wire.h"

namespace {

// The point lists share their lookups: an owning vector of points, found
// by position or by (server id, number).
template <class T>
T* PointAt(const std::vector<std::unique_ptr<T>>& items, int index)
{
    // The vector keeps ownership, so the pointer is good until that point is erased. Index -1
    // gives nullptr, which lets a failed search be passed straight in.
    if (index < 0 || index >= static_cast<int>(items.size()))
        return nullptr;
    return items[static_cast<size_t>(index)].get();
}

template <class T>
int IndexOfPoint(const std::vector<std::unique_ptr<T>>& items, int serverId, int number)
{
    // The first match wins, as the lists may hold the same point twice.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->ServerID == serverId && items[i]->Number == number)
            return static_cast<int>(i);
    return -1;
}

template <class T>
void DeletePointAt(std::vector<std::unique_ptr<T>>& items, int index)
{
    // Erasing destroys the point and moves later ones down by one, so indexes taken earlier no
    // longer fit.
    if (index >= 0 && index < static_cast<int>(items.size()))
        items.erase(items.begin() + index);
}

}  // namespace

int StoredMsgType(int type)
{
    return type == kSectionMsgType ? kSectionStoredType : type;
}

// ---------------------------------------------------------------------------
// TMsgsIDStorage

TMsgsIDStorage::~TMsgsIDStorage()
{
    // Another storage may have registered with the bridge since, and its link must stay. The
    // bridge is read here, so it has to outlive this object or be taken away with
    // SetBridge(nullptr) first.
    if (FBridge && FBridge->MsgsIDStorage == this)
        FBridge->MsgsIDStorage = nullptr;
}

std::string TMsgsIDStorage::CreateTableSql()
{
    return "CREATE TABLE [INFOMSG]\r\n"
           "(\r\n"
           "  [IM_SERID] INTEGER not null,\r\n"
           "  [IM_NUMID] INTEGER not null,\r\n"
           "  [IM_TYPE] INTEGER not null,\r\n"
           "     CONSTRAINT CUSERSKEYS PRIMARY KEY (IM_SERID, IM_NUMID, IM_TYPE)\r\n"
           ");";
}

// The table is looked for only when a different bridge is set, and only if it is connected by
// then, so connect the bridge before handing it over.
void TMsgsIDStorage::SetBridge(TADOSimpleBridge* bridge)
{
    if (bridge == FBridge)
        return;
    if (FBridge && FBridge->MsgsIDStorage == this)
        FBridge->MsgsIDStorage = nullptr;
    FBridge = bridge;
    if (!FBridge)
        return;
    FBridge->MsgsIDStorage = this;
    if (FBridge->IsConnected() && !FBridge->TableExists("INFOMSG", "IM_SERID"))
        FBridge->TryExecSQL(CreateTableSql(), "INFOMSG");
}

int TMsgsIDStorage::ReadLastIDs(int type, std::string& packed)
{
    packed.clear();
    if (!TADOSimpleBridge::IsConnected(FBridge))
        return 0;
    try {
        // Rows are gathered apart and moved over at the end, so an error halfway leaves `packed`
        // empty and the answer 0, never a partial list.
        std::string out;
        int rows = 0;
        TBridgeSelect q(FBridge);
        q.Open("SELECT IM_SERID, IM_NUMID FROM INFOMSG WHERE IM_TYPE=?", {StoredMsgType(type)});
        while (!q.Eof()) {
            // Each row adds eight bytes, the server id and then the number, so three rows make 24.
            // A number stored as -1 is packed as 0xFFFFFFFF, the value it had before SaveLastID
            // made it signed.
            kyv_put_u32(out, static_cast<uint32_t>(q.FieldAsInt64(0)));
            kyv_put_u32(out, static_cast<uint32_t>(q.FieldAsInt64(1)));
            ++rows;
            q.Next();
        }
        packed = std::move(out);
        return rows;
    } catch (const std::exception&) {
        packed.clear();
        return 0;
    }
}

void TMsgsIDStorage::SaveLastID(int serverId, uint32_t number, int type)
{
    if (!TADOSimpleBridge::IsConnected(FBridge))
        return;
    // The number travels as a signed 32-bit word, so it is kept as one.
    const int stored = StoredMsgType(type);
    const int num = static_cast<int32_t>(number);
    try {
        // The primary key includes the number, so the table itself would accept several rows for
        // one server and type. Updating first and inserting only when no row was touched keeps it
        // to one.
        if (FBridge->ExecSQL("UPDATE INFOMSG SET IM_NUMID=? WHERE IM_SERID=? AND IM_TYPE=?", {num, serverId, stored}) == 0)
            FBridge->ExecSQL("INSERT INTO INFOMSG (IM_NUMID, IM_SERID, IM_TYPE) VALUES (?, ?, ?)", {num, serverId, stored});
    } catch (const std::exception&) {
        // A number not kept is fetched again next time; nothing is lost.
    }
}

void TMsgsIDStorage::SaveMaxCounts(const TMaxShortMsgCnt& counts)
{
    if (!TADOSimpleBridge::IsConnected(FBridge))
        return;
    // Each entry's type is in its stored form already; StoredMsgType leaves
    // it so.
    for (const auto& item : counts.Items())
        SaveLastID(item.ServerID, item.MaxNumber, item.Type);
}

// ---------------------------------------------------------------------------
// TMaxShortMsgCnt

void TMaxShortMsgCnt::Add(int userId, int type, uint32_t number, int serverId)
{
    // IndexOf compares stored types, so the type is mapped before the search. For one user, type
    // and server, the numbers 5, 9 and 7 leave 9.
    const int stored = StoredMsgType(type);
    const int i = IndexOf(userId, stored, serverId);
    if (i < 0) {
        FItems.push_back({userId, stored, serverId, number});
        return;
    }
    TItem& item = FItems[static_cast<size_t>(i)];
    if (number > item.MaxNumber)
        item.MaxNumber = number;
}

int TMaxShortMsgCnt::IndexOf(int userId, int storedType, int serverId) const
{
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TItem& it = FItems[i];
        if (it.UserID == userId && it.Type == storedType && it.ServerID == serverId)
            return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Points

int ComparePoints(const TShortMsgPoint& a, const TShortMsgPoint& b)
{
    // The server decides first, so (1, 900) comes before (2, 5). Values are compared and not
    // subtracted, since a difference could overflow an int.
    if (a.ServerID != b.ServerID)
        return a.ServerID < b.ServerID ? -1 : 1;
    if (a.Number != b.Number)
        return a.Number < b.Number ? -1 : 1;
    return 0;
}

// Adds without looking for an equal point; Remove then takes out one copy per call.
void TShortMsgPointContainer::Add(int serverId, int number)
{
    FItems.push_back(std::make_unique<TShortMsgPoint>(serverId, number));
}

TShortMsgPoint* TShortMsgPointContainer::GetItem(int index) const
{
    return PointAt(FItems, index);
}

int TShortMsgPointContainer::IndexOf(int serverId, int number) const
{
    return IndexOfPoint(FItems, serverId, number);
}

bool TShortMsgPointContainer::Remove(int serverId, int number)
{
    const int i = IndexOf(serverId, number);
    if (i < 0)
        return false;
    Delete(i);
    return true;
}

void TShortMsgPointContainer::Delete(int index)
{
    DeletePointAt(FItems, index);
}

void TShortMsgTimePointList::Add(int serverId, int number, uint32_t time)
{
    FItems.push_back(std::make_unique<TShortMsgTimePoint>(serverId, number, time));
}

TShortMsgTimePoint* TShortMsgTimePointList::GetItem(int index) const
{
    return PointAt(FItems, index);
}

void TShortMsgTimePointList::Delete(int index)
{
    DeletePointAt(FItems, index);
}

int TShortMsgTimePointList::IndexOf(int serverId, int number) const
{
    return IndexOfPoint(FItems, serverId, number);
}

// Looks for this very object, not for equal values, so it can tell two points with the same server
// and number apart.
int TShortMsgTimePointList::IndexOfItem(const TShortMsgTimePoint* point) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == point)
            return static_cast<int>(i);
    return -1;
}

TShortMsgTimePoint* TShortMsgTimePointList::Find(int serverId, int number) const
{
    // Relies on GetItem answering nullptr for the -1 of a failed search.
    return GetItem(IndexOf(serverId, number));
}

// Answers the index the point had, or -1 when nothing was removed.
int TShortMsgTimePointList::Remove(int serverId, int number)
{
    const int i = IndexOf(serverId, number);
    if (i >= 0)
        Delete(i);
    return i;
}

// True means the time was taken over, either for a new point or for a later time. With 100 stored,
// 100 again gives false and 120 gives true.
bool TShortMsgTimePointList::UpdateIfNewer(int serverId, int number, uint32_t time)
{
    TShortMsgTimePoint* p = Find(serverId, number);
    if (!p) {
        Add(serverId, number, time);
        return true;
    }
    if (p->Time >= time)
        return false;
    p->Time = time;
    return true;
}
