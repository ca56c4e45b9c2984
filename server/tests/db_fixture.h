// A private MariaDB for the tests of one process, and a fresh database with
// the server's schema for every test.
//
// The server starts the first time a test needs it (scripts/mariadb-private
// start <tmpdir>) and stops when the test program ends; a watcher process
// also stops it if the test program dies without its clean-up. Each test
// gets its own database, named after the test, with the schema files
// loaded through the mariadb client, and drops it when it ends.
//
// Needs the compile definition KYV_SOURCE_DIR (the source tree) and links
// against libmariadb.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/db.h"
#include "server/server.h"

#ifndef KYV_SOURCE_DIR
#error "db_fixture.h needs KYV_SOURCE_DIR, the path of the source tree"
#endif

namespace kyvtest {

// Runs a shell command; returns what it printed on standard output and
// standard error, and its exit status in *status.
inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return "popen failed";
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return out;
}

// One private server for the whole test program.
class PrivateMariaDb {
 public:
  static PrivateMariaDb& Instance() {
    static PrivateMariaDb db;
    return db;
  }

  static std::string Script() { return std::string(KYV_SOURCE_DIR) + "/scripts/mariadb-private"; }

  // Starts the server on first use; false (reason in error()) when it cannot.
  bool Start() {
    if (running_) return true;
    if (!error_.empty()) return false;  // a failed start is not retried by every test
    std::random_device rd;
    dir_ = ::testing::TempDir() + "kyvdb_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 1000000);
    int status = 0;
    std::string out = RunCommand(Script() + " start '" + dir_ + "'", &status);
    if (status != 0) {
      error_ = "mariadb-private start failed: " + out;
      RunCommand(Script() + " stop '" + dir_ + "'", &status);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      return false;
    }
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      if (line.rfind("KYV_DB_SOCKET=", 0) == 0) socket_ = line.substr(14);
      if (line.rfind("KYV_DB_PORT=", 0) == 0) port_ = atoi(line.c_str() + 12);
      at = end + 1;
    }
    running_ = true;
    if (socket_.empty() || port_ <= 0) {
      error_ = "mariadb-private start printed no socket or port: " + out;
      Stop();
      return false;
    }
    // Stops the server when this program is gone, also after a crash.
    std::string watch = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " + Script() +
                        " stop '" + dir_ + "'; rm -rf '" + dir_ + "'";
    std::string cmd = "setsid sh -c \"" + watch + "\" </dev/null >/dev/null 2>&1 &";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot start the watcher of the private MariaDB";
    return true;
  }

  void Stop() {
    if (!running_) return;
    running_ = false;
    int status = 0;
    std::string out = RunCommand(Script() + " stop '" + dir_ + "'", &status);
    if (status != 0) fprintf(stderr, "mariadb-private stop failed: %s\n", out.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  PrivateMariaDb() = default;
  bool running_ = false;
  std::string dir_, socket_, error_;
  int port_ = 0;
};

class PrivateMariaDbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PrivateMariaDb::Instance().Stop(); }
};

inline ::testing::Environment* const kPrivateMariaDbEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateMariaDbEnvironment);

// A test with its own database on the private server. The root connection
// of the fixture (cp1251, several statements per call) sets up and checks
// data; the code under test opens its own connections with Params().
class DbTest : public ::testing::Test {
 protected:
  // Schema files loaded into each test's database, relative to the source tree.
  virtual std::vector<std::string> SchemaFiles() const { return {"server/sql/schema.sql"}; }

  void SetUp() override {
    PrivateMariaDb& srv = PrivateMariaDb::Instance();
    ASSERT_TRUE(srv.Start()) << srv.error();
    db_ = UniqueName();
    root_ = mysql_init(nullptr);
    ASSERT_NE(root_, nullptr);
    mysql_optionsv(root_, MYSQL_SET_CHARSET_NAME, "cp1251");
    ASSERT_NE(mysql_real_connect(root_, nullptr, "root", "", nullptr, 0, srv.socket().c_str(), CLIENT_MULTI_STATEMENTS),
              nullptr)
        << mysql_error(root_);
    CreateDatabase();
  }

  void TearDown() override {
    if (root_ != nullptr) {
      if (!db_.empty()) mysql_query(root_, ("DROP DATABASE IF EXISTS " + db_).c_str());
      mysql_close(root_);
      root_ = nullptr;
    }
  }

  // Drops this test's database and makes it afresh under the same name, for
  // tests whose rows each need an untouched database. Connections keep it
  // selected.
  void ResetDatabase() {
    Sql("DROP DATABASE IF EXISTS " + db_);
    CreateDatabase();
  }

  // Connection parameters of this test's database over the Unix socket.
  kyv_db_params Params() const { return {PrivateMariaDb::Instance().socket(), "root", "", db_}; }
  // The same over TCP on loopback, as "host:port".
  kyv_db_params TcpParams() const {
    return {"127.0.0.1:" + std::to_string(PrivateMariaDb::Instance().port()), "root", "", db_};
  }

  // Runs statements (several may be separated by ';') in this test's
  // database; a failure fails the test.
  void Sql(const std::string& sql) {
    bool ok = mysql_real_query(root_, sql.data(), sql.size()) == 0;
    std::string err = ok ? "" : mysql_error(root_);
    while (ok) {
      MYSQL_RES* r = mysql_store_result(root_);
      if (r != nullptr) mysql_free_result(r);
      int next = mysql_next_result(root_);
      if (next > 0) {
        ok = false;
        err = mysql_error(root_);
      }
      if (next != 0) break;
    }
    EXPECT_TRUE(ok) << err << "\n statement: " << sql;
  }

  // The rows of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    if (mysql_real_query(root_, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << mysql_error(root_) << "\n query: " << sql;
      return rows;
    }
    MYSQL_RES* r = mysql_store_result(root_);
    if (r == nullptr) return rows;
    unsigned fields = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      unsigned long* lens = mysql_fetch_lengths(r);
      std::vector<std::string> v;
      for (unsigned i = 0; i < fields; ++i) v.push_back(row[i] == nullptr ? "NULL" : std::string(row[i], lens[i]));
      rows.push_back(std::move(v));
    }
    mysql_free_result(r);
    return rows;
  }

  // The first column of the first row, or "" when there is no row.
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }

  MYSQL* root() const { return root_; }
  const std::string& db_name() const { return db_; }

 private:
  void CreateDatabase() {
    Sql("CREATE DATABASE " + db_ + " CHARACTER SET cp1251");
    ASSERT_EQ(mysql_select_db(root_, db_.c_str()), 0) << mysql_error(root_);
    for (const std::string& file : SchemaFiles()) {
      int status = 0;
      std::string out = RunCommand(PrivateMariaDb::Script() + " sql '" + PrivateMariaDb::Instance().dir() + "' " + db_ +
                                       " < '" + std::string(KYV_SOURCE_DIR) + "/" + file + "'",
                                   &status);
      ASSERT_EQ(status, 0) << file << ": " << out;
    }
  }

  // A database name unique within the program: the test's name cut to fit.
  static std::string UniqueName() {
    static int counter = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::string clean;
    for (char ch : name) clean += (isalnum(static_cast<unsigned char>(ch)) != 0) ? static_cast<char>(tolower(ch)) : '_';
    std::string prefix = "t" + std::to_string(++counter) + "_";
    return prefix + clean.substr(0, 60 - prefix.size());
  }

  std::string db_;
  MYSQL* root_ = nullptr;
};

// A test database with the server's own connection to it open (h_), this
// server numbered kSelf, no counters and no advertisement types configured;
// the server's settings are given back at the end.
class OpenDbTest : public DbTest {
 protected:
  static constexpr int kSelf = 4;

  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = kyv_conf;
    kyv_conf.selfid = kSelf;
    kyv_conf.count_qt = 0;
    kyv_conf.kyvadtypes.clear();
    ASSERT_EQ(DB_init(&h_, Params()), 0);
  }
  void TearDown() override {
    DB_end(h_);
    h_ = nullptr;
    kyv_conf = saved_;
    DbTest::TearDown();
  }

  MYSQL* h_ = nullptr;

 private:
  kyv_config saved_;
};

}  // namespace kyvtest
