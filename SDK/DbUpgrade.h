#pragma once
// The steps that bring an older local database file up to the schema of its
// creation script: probing tables and columns, making a missing table (and
// its indexes) from the script's own statements, adding columns. Shared by
// the history and the task databases.
//
// Any thread that may use the bridge; every call takes the bridge's lock.

#include <string>
#include <string_view>
#include <vector>

class TADOSimpleBridge;

// The statements of the named creation script that make the table and its
// indexes, in script order; none when the script cannot be read.
std::vector<std::string> ScriptStatementsOf(std::string_view scriptResource, std::string_view table);

// A table counts as present when its probe column can be read.
bool DbHasTable(TADOSimpleBridge& bridge, std::string_view table, std::string_view probe);
// False also when the table is missing.
bool DbHasColumn(TADOSimpleBridge& bridge, std::string_view table, std::string_view column);

// Makes a missing table from the bridge's creation script; raises when the
// script has no statements for it or one fails.
void DbCreateTableFromScript(TADOSimpleBridge& bridge, std::string_view table);
