// A history database made from the client's creation script in a private
// temporary folder, removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "SDK/ADOSimpleBridge.h"

class THistoryDb {
public:
    THistoryDb()
    {
        char tmpl[] = "/tmp/kyv-history-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made) Dir = made;
        // The build's sources may be compiled by relative names, so the
        // script folder is named from the source tree given at build time.
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
    }
    ~THistoryDb()
    {
        Close();
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
    // Opens (creating it the first time) the database named Name.
    TADOSimpleBridge* Open(const std::string& Name = "history.mdb")
    {
        Db = std::make_unique<TADOSimpleBridge>(Dir + "/" + Name);
        Db->ScriptResource = "SQL_HISTORY";
        EXPECT_TRUE(Db->Connect()) << Db->LastError();
        return Db.get();
    }
    void Close() { Db.reset(); }
    // The single value of a query, as text ("" for none).
    std::string Value(const std::string& Sql)
    {
        TBridgeSelect q(Db.get());
        q.Open(Sql);
        return q.Eof() ? std::string() : q.FieldAsString(0);
    }
    int Count(const std::string& Where) { return std::stoi(Value("SELECT COUNT(*) FROM " + Where)); }

    std::string Dir;
    std::unique_ptr<TADOSimpleBridge> Db;
};
