/*
 * Runs one bound statement on a connected bridge and turns an exception into a log line and false;
 * *Changed is written on success alone, so callers should initialise it.
 */
#include "IPM/messages/HistorySql.h"

#include <string>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"

bool ExecHistorySql(TADOSimpleBridge* Db, std::string_view Sql, const localdb::TDbParams& Params,
                    std::string_view Context, int64_t* Changed)
{
    if (!TADOSimpleBridge::IsConnected(Db)) return false;
    try {
        const int64_t n = Db->ExecSQL(Sql, Params);
        if (Changed) *Changed = n;
        return true;
    } catch (const std::exception& e) {
        WriteLog(std::string(Context) + ": " + e.what(), 1);
        return false;
    }
}
