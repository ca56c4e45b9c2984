// The rig of kyvrn's end-to-end tests with a client: the real kyvd on a
// private MariaDB (the fixture's database), the web application's tables in
// a second database beside it, a kyvrn process logged in as the daemon's
// account, and client sessions of the session library on the fixture's Qt
// event loop.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/tests/rn_proc.h"
#include "session/tests/e2e_fixture.h"

namespace kyvrn_test {

constexpr int kDaemonId = 500;
constexpr const char* kDaemonPassword = "dispatchpassword";  // 16 bytes: the credential
// Every right the daemon hands on, administration, user switching and the
// privileged kinds.
constexpr int kDaemonRights = 0xFFFF;

class WebRig : public kyvsession::TSessionE2EFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    web_ = db_name() + "_web";
    Sql("CREATE DATABASE " + web_ + " CHARACTER SET cp1251");
    int status = 0;
    std::string out = kyvtest::RunCommand(kyvtest::PrivateMariaDb::Script() + " sql '" +
                                              kyvtest::PrivateMariaDb::Instance().dir() + "' " + web_ + " < '" +
                                              KYV_SOURCE_DIR + "/dispatch/sql/web.sql'",
                                          &status);
    ASSERT_EQ(status, 0) << out;
    uint8_t cred[16];
    memcpy(cred, kDaemonPassword, 16);
    AddUser(kDaemonId, cred, kDaemonRights);
  }
  void TearDown() override {
    if (proc_) kill(proc_->pid, SIGCONT);  // a test that failed while kyvd was held
    StopRn();
    sessions_.clear();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Sql("DROP DATABASE IF EXISTS " + web_);
    kyvtest::KyvdFixture::TearDown();
  }

  // A table of the web database.
  std::string T(const std::string& table) const { return web_ + "." + table; }

  // The daemon's configuration (`first` lines win over the defaults).
  void WriteRnConf(const std::string& first) {
    std::ofstream f(dir_ + "/kyvrn.conf");
    f << first << "kyvserv = 127.0.0.1\nkyvport = " << port_ << "\nkyvid = " << kDaemonId
      << "\nkyvpassword = " << kDaemonPassword << "\nmysql_server = \"" << kyvtest::PrivateMariaDb::Instance().socket()
      << "\"\nmysql_user = root\nmysql_passwd = \"\"\nmysql_db = " << web_ << "\nlu_rights = 1,2\n"
      << "logfile = \"" << dir_ << "/kyvrn.log\"\npidfile = \"" << dir_ << "/kyvrn.pid\"\nperiod = 1\n";
  }
  void StartRn(const std::string& first, const std::vector<std::string>& extra_args = {}) {
    WriteRnConf(first);
    rn_ = std::make_unique<RnProc>();
    std::vector<std::string> args = {"-c", dir_ + "/kyvrn.conf", "-m", "2"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    rn_->Start(args, dir_);
  }
  // SIGTERM and the exit code (-1 when it was not running).
  int StopRn(int signo = SIGTERM) {
    if (!rn_) return -1;
    kill(rn_->pid, signo);
    int code = rn_->Wait(30000);
    rn_.reset();
    return code;
  }
  std::string RnLog() const { return ReadFile(dir_ + "/kyvrn.log"); }

  // Runs the event loop until Done() holds (generous: the machine is shared).
  bool Until(const std::function<bool()>& Done, int TimeoutMs = 60000) { return PumpEventsUntil(Done, TimeoutMs); }

  std::string web_;
  std::unique_ptr<RnProc> rn_;
};

}  // namespace kyvrn_test
