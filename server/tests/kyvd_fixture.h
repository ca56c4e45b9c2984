// A fixture that runs the real kyvd on a private MariaDB database.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/crypto.h"
#include "server/tests/db_fixture.h"
#include "server/tests/kyvd_proc.h"
#include "server/tests/test_client.h"
#include "server/tests/test_util.h"

namespace kyvtest {

class KyvdFixture : public DbTest {
 protected:
  static constexpr int kSelfId = 7;

  void SetUp() override {
    DbTest::SetUp();
    dir_ = ::testing::TempDir() + "kyvd_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }

  void TearDown() override {
    StopServer();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    DbTest::TearDown();
  }

  // An account whose password is `password` (the 16-byte credential).
  void AddUser(uint32_t uid, const uint8_t password[16], int rights) {
    uint8_t digest[16];
    kyv_passwd_digest(uid, password, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    Sql("INSERT INTO userright (kyvid, pass, right_) VALUES (" + std::to_string(uid) + ", '" + std::string(hex, 32) +
        "', " + std::to_string(rights) + ")");
  }

  // A catalogue message as the network's web side leaves it for the server's
  // web fetch: sender 0, flag 0 (not yet taken), message number `number` of
  // this server, type the catalogue group. Before StartServer, so that the
  // server numbers its own messages after it.
  void WebCatalogueMessage(uint32_t group, uint32_t number, const std::string& body) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char ch : body) {
      hex += digits[ch >> 4];
      hex += digits[ch & 15];
    }
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data, flag) VALUES (" +
        std::to_string(kSelfId) + ", " + std::to_string(number) + ", " + std::to_string(group) +
        ", 0, 100000000, UNIX_TIMESTAMP(), X'" + hex + "', 0)");
  }

  // `env`: "NAME=value" entries added to kyvd's environment.
  void StartServer(const std::string& extra = "", const std::vector<std::string>& env = {}) {
    port_ = FreePort();
    {
      std::ofstream f(dir_ + "/kyv.conf");
      f << "selfid = " << kSelfId << "\n"
        << "port = " << port_ << "\n"
        << "host = 127.0.0.1\n"
        << "passwd = peer\n"
        << "logfile = \"" << dir_ << "/kyv.log\"\n"
        << "mysql_server = \"" << TcpParams().server << "\"\n"
        << "mysql_user = root\n"
        << "mysql_passwd = \"\"\n"
        << "mysql_db = " << db_name() << "\n"
        << extra;
    }
    proc_ = std::make_unique<Proc>();
    proc_->Start({"-c", dir_ + "/kyv.conf"}, dir_, env);
    TestClient probe;
    for (int i = 0; i < 500; ++i) {
      if (probe.Connect(port_)) return;
      probe.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "kyvd did not start: " << proc_->Stderr() << ReadFile(dir_ + "/kyv.log");
  }

  void StopServer() {
    if (!proc_) return;
    kill(proc_->pid, SIGTERM);
    EXPECT_EQ(proc_->Wait(), 0) << proc_->Stderr();
    proc_.reset();
  }

  std::string Log() const { return ReadFile(dir_ + "/kyv.log"); }

  std::string dir_;
  int port_ = 0;
  std::unique_ptr<Proc> proc_;
};

}  // namespace kyvtest
