// The web database layer's tests: the web tables on a private MariaDB,
// connected through the layer itself.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <string>
#include <vector>

#include "dispatch/db.h"
#include "platform/core/cp1251.h"
#include "server/tests/db_fixture.h"

class WebDbTest : public kyvtest::DbTest {
 protected:
  std::vector<std::string> SchemaFiles() const override { return {"dispatch/sql/web.sql"}; }

  void SetUp() override {
    kyvtest::DbTest::SetUp();
    Connect(db_name());
  }
  void TearDown() override {
    while (DB_users() > 0) DB_end();
    if (!sid_db_.empty()) Sql("DROP DATABASE IF EXISTS " + sid_db_);
    kyvtest::DbTest::TearDown();
  }
  void Connect(const std::string& sid) {
    DB_set("root", "", db_name().c_str(), Params().server.c_str(), sid.c_str());
    ASSERT_EQ(DB_init(), 0);
  }
  // A text as an SQL literal for the fixture's own statements.
  std::string Lit(const std::string& s) {
    std::string out(2 * s.size() + 1, '\0');
    out.resize(mysql_real_escape_string(root(), out.data(), s.data(), s.size()));
    return "'" + out + "'";
  }
  std::string sid_db_;
};

// A value with quotes, a backslash, a zero byte and Cyrillic text.
inline std::string Awkward() { return std::string("it's \"quoted\" \\ ") + std::string(1, '\0') + W(" Привет, мир"); }

