/*
 * Answers whether a table or column exists and creates a missing table by running just those
 * statements of the bridge's script resource that belong to it.
 */
#include "SDK/DbUpgrade.h"

#include <stdexcept>

#include "SDK/ADOSimpleBridge.h"
#include "platform/core/stringlist.h"
#include "platform/localdb/localdb.h"

// Compares in upper case but returns statements unchanged and in script order. An unloadable
// script gives an empty list.
std::vector<std::string> ScriptStatementsOf(std::string_view scriptResource, std::string_view table)
{
    std::vector<std::string> out;
    std::string script;
    if (!LoadSqlScriptResource(scriptResource, &script))
        return out;
    const std::string name = Cp1251Upper(table);
    for (const std::string& st : localdb::SplitScript(script)) {
        const std::string u = Cp1251Upper(st);
        // The bracket or blank behind the name keeps ORDERS from matching ORDER.
        if (u.rfind("CREATE TABLE [" + name + "]", 0) == 0 || u.rfind("CREATE TABLE " + name + " ", 0) == 0 ||
            (u.rfind("CREATE ", 0) == 0 && u.find(" INDEX ") != std::string::npos &&
             u.find(" ON " + name + " ") != std::string::npos))
            out.push_back(st);
    }
    return out;
}

bool DbHasTable(TADOSimpleBridge& bridge, std::string_view table, std::string_view probe)
{
    return bridge.TableExists(table, probe);
}

bool DbHasColumn(TADOSimpleBridge& bridge, std::string_view table, std::string_view column)
{
    // A failed query counts as a missing column.
    try {
        return bridge.FieldExists(table, column);
    } catch (...) {
        return false;
    }
}

void DbCreateTableFromScript(TADOSimpleBridge& bridge, std::string_view table)
{
    const std::vector<std::string> statements = ScriptStatementsOf(bridge.ScriptResource, table);
    // Stops before any SQL runs.
    if (statements.empty())
        throw std::runtime_error("no script statements for " + std::string(table));
    for (const std::string& st : statements)
        bridge.ExecSQL(st);
}
