#pragma once
// Statements of the synchronisers on the user's history database, whose
// failures are logged and swallowed (a failed statement leaves the rows as
// they were; the next sync or send repeats the work).

#include <cstdint>
#include <string_view>

#include "platform/localdb/localdb.h"

class TADOSimpleBridge;

// Runs one statement with its values bound; false (logged with Context)
// without an open database or on failure. *Changed takes the rows changed.
bool ExecHistorySql(TADOSimpleBridge* Db, std::string_view Sql, const localdb::TDbParams& Params,
                    std::string_view Context, int64_t* Changed = nullptr);

// Bound values of ids, numbers and times.
inline localdb::TDbValue DbU32(uint32_t V) { return localdb::TDbValue(static_cast<int64_t>(V)); }
inline localdb::TDbValue DbI64(int64_t V) { return localdb::TDbValue(V); }
