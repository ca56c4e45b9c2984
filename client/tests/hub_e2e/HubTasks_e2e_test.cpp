// The hub of this process logs 1002 into the real kyvd (private MariaDB):
// the task exchange it starts at the user change fetches the task 1001
// sent before the login, gets a message of it pushed while online, applies
// 1002's own message when its send completes, and fetches what came while
// 1002 was away by the numbers it kept.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/TaskThread.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/MsgsIDStorage.h"
#include "client/KYVForm.h"
#include "client/tests/client_folders.h"
#include "client/tests/gui/HubTestEnv.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"
#include "session/Account.h"
#include "session/Jobs.h"
#include "session/LoginService.h"
#include "session/OnlineClient.h"

namespace fs = std::filesystem;

namespace {

// Eleven characters and five raw bytes fill the 16 bytes exactly, so there is no terminating zero.
// Code that turns the array into a string has to pass the length, as StartHub does.
const uint8_t kHubPass[16] = {'t', 'a', 's', 'k', '-', 'h', 'u', 'b', '-', 'p', 'w', 1, 2, 3, 4, 5};
const uint8_t kSenderPass[16] = {'t', 'a', 's', 'k', '-', 's', 'e', 'n', 'd', 'e', 'r', 9, 8, 7, 6, 5};
const uint8_t kKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
constexpr uint32_t kHubUser = 1002;
constexpr uint32_t kSender = 1001;

// Gives -1 both without a database and for a query without rows, so neither can pass for a real
// count of 0. Polling may therefore begin before the hub has a database.
int64_t Count(TADOSimpleBridge* b, const std::string& sql)
{
  if (!b) return -1;
  TBridgeSelect q(b);
  q.Open(sql);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

// The completion of the hub user's own send.
struct TOwnSend : TObject {
  bool Done = false;
  void Finished(TIdJob* job)
  {
    Done = true;
    // This call hands the finished send to the task code, which is how 1002's own message gets
    // into HISTORY. The form is looked up when the job ends, and a missing form or task object is
    // tolerated.
    if (TControlTasks* tasks = KYVForm() ? KYVForm()->Tasks() : nullptr) tasks->OnTaskJobDone(job);
  }
};

class HubTasksE2E : public kyvtest::KyvdFixture {
 protected:
  // The order matters: accounts and rights are in the database before the server starts, and the
  // folders, environment and ini file are ready before StartHub constructs the hub.
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    uitest::App();
    Application->ResetTerminated();
    data_ = MakeClientFolders(dir_);
    fs::create_directories(data_);
    AddUser(kHubUser, kHubPass, 5);
    AddUser(kSender, kSenderPass, 5);
    // Both may read and write the task group.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 101, 65535), (1002, 101, 65535)");
    StartServer();
    dataHome_ = std::make_unique<TEnvVar>("XDG_DATA_HOME", dir_ + "/data");
    configHome_ = std::make_unique<TEnvVar>("XDG_CONFIG_HOME", dir_ + "/config");
    SetCommandLineParams({"kyvcenter"});
    {
      // The inner block closes the stream, so the settings are on disk before a hub can read them.
      std::ofstream ini(data_ + "kyv-center.ini");
      ini << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
          << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port_ << "\r\n";
    }
    SetTrayBackend(&tray_);
    SetHubPrompt(&prompt_);
    ASSERT_TRUE(sender_.Login(port_, kSender, kSenderPass, kKey));
    ASSERT_TRUE(sender_.GoOnline());
  }
  void TearDown() override
  {
    // The hub goes first, while its folders, environment and server still exist.
    FreeTestHub(hub_);
    configHome_.reset();
    dataHome_.reset();
    kyvtest::KyvdFixture::TearDown();
  }
  // Kept out of SetUp so that a test can send before 1002's first login. A failed ASSERT here
  // leaves only this helper, so the caller still has to check what it needs.
  void StartHub()
  {
    hub_ = new TKYVForm(Application);
    hub_->AfterConstruction();
    ASSERT_TRUE(hub_->SetupFinished()) << (prompt_.Errors.empty() ? "" : prompt_.Errors[0]);
    hub_->FRegContainer->SetActiveTrader(
        new TTrader(kHubUser, std::string(reinterpret_cast<const char*>(kHubPass), 16), "", "taskuser"), true);
    ASSERT_TRUE(uitest::WaitFor([&] { return hub_->OnlineClient()->IsOnline(); }, 30000)) << Log();
  }
  // 1001 sends a task record; answers the confirmation.
  kyv_confirm Send(int taskServer, int taskNumber, const std::string& text)
  {
    // Number 0 opens a new task, which also needs customer, executor and subject. Any other number
    // adds a message with just the text to that task.
    TXMLTaskMsg x;
    x.SetString(kTxmlMessageText, text);
    if (taskNumber == 0) {
      x.SetInt(kTxmlCustomerId, kSender);
      x.SetInt(kTxmlExecutorId, kHubUser);
    }
    const std::string subject = taskNumber == 0 ? W("Квартальный отчёт") : "";
    // Zeroed so that a failed send yields number 0, which the test's check for a positive task
    // number catches.
    kyv_confirm c{};
    EXPECT_TRUE(sender_.Sipm(0, 0, kHubUser, kTaskMsgTypeCode, 0x7FFFFFFF,
                             BuildTaskRecord(taskServer, taskNumber, subject, 0, 0, 0, x.XMLContent()), &c));
    EXPECT_EQ(c.w[3], 0u);
    return c;
  }
  TControlTasks* Tasks() const { return hub_ ? hub_->Tasks() : nullptr; }
  int64_t History(const std::string& where = "1=1")
  {
    return Count(Tasks() ? Tasks()->Bridge() : nullptr, "SELECT COUNT(*) FROM HISTORY WHERE " + where);
  }

  std::string data_;
  std::unique_ptr<TEnvVar> dataHome_, configHome_;
  TRecordingTrayBackend tray_;
  TSilentHubPrompt prompt_;
  TKYVForm* hub_ = nullptr;
  Session sender_;
};

TEST_F(HubTasksE2E, TheExchangeTheHubStartsFetchesPushesAndAppliesOwnSends)
{
  // Sent while 1002 has never logged in: fetched at the login.
  const kyv_confirm task = Send(0, 0, W("Подготовить отчёт"));
  // For a new task, words 4 and 5 of the confirmation are the server and number that identify it
  // from then on.
  const int taskServer = static_cast<int>(task.w[4]), taskNumber = static_cast<int>(task.w[5]);
  ASSERT_GT(taskNumber, 0);
  StartHub();
  ASSERT_NE(Tasks(), nullptr);
  ASSERT_NE(Tasks()->Exchange(), nullptr) << "the user change starts the task exchange";
  ASSERT_TRUE(uitest::WaitFor([&] { return Tasks()->AllTasks().Find(taskServer, taskNumber) != nullptr; }, 30000))
      << Log();
  {
    const TTaskMsg* t = Tasks()->AllTasks().Find(taskServer, taskNumber);
    EXPECT_TRUE(t->IsNew);
    EXPECT_EQ(t->ExecutorId, static_cast<int>(kHubUser));
    EXPECT_EQ(t->CustomerId, static_cast<int>(kSender));
    EXPECT_EQ(t->Subject, W("Квартальный отчёт"));
  }
  // The first fetch must be over before the next send, or that message could arrive through it
  // instead of as a push.
  ASSERT_TRUE(uitest::WaitFor([&] { return Tasks()->SyncDone(); }, 30000));

  // Pushed while online.
  const kyv_confirm pushed = Send(taskServer, taskNumber, W("Добавьте раздел о рисках"));
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return History("MSG_NUMID=" + std::to_string(pushed.w[5])) == 1; }, 30000))
      << Log();
  // The opening message and the pushed one; a higher total would mean that something was stored
  // twice.
  EXPECT_EQ(History(), 2);

  // 1002's own message: applied when its send completes, once (the copy
  // the server pushes back is skipped).
  TOwnSend own;
  TXMLTaskMsg x;
  x.SetString(kTxmlMessageText, W("Сделаю к пятнице"));
  // The job keeps a pointer to the local object own, which must outlive the completion call. The
  // message is addressed to 1002 itself and, belonging to an existing task, has no subject.
  auto* job = new TSIPMJob(0, 0, kHubUser, kTaskMsgTypeCode,
                           BuildTaskRecord(taskServer, taskNumber, "", 0, 0, 0, x.XMLContent()), 0x7FFFFFFF,
                           TJobEvent(&own, &TOwnSend::Finished));
  ASSERT_TRUE(hub_->OnlineClient()->AddJob(job));
  // Done is set before the message is applied, so the wait also needs the third HISTORY row.
  ASSERT_TRUE(uitest::WaitFor([&] { return own.Done && History() == 3; }, 30000)) << Log();
  EXPECT_EQ(History("MSG_SENDER_ID=" + std::to_string(kHubUser)), 1);

  // Away: what 1001 sends meanwhile comes with the next connect, asked
  // for by the numbers kept.
  hub_->OnlineClient()->SetStatusText("");
  // Sending before the client is really offline could deliver the message as a push and leave the
  // catch-up untested.
  ASSERT_TRUE(uitest::WaitFor([&] { return !hub_->OnlineClient()->IsOnline(); }, 30000));
  const kyv_confirm away = Send(taskServer, taskNumber, W("Пока вас не было"));
  std::string packed;
  // Read between disconnect and reconnect, this shows that numbers for the task group are kept
  // while away; the packed text itself is not examined.
  EXPECT_GT(Tasks()->MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgGroup), packed), 0);
  hub_->OnlineClient()->SetStatusText("OnLine");
  ASSERT_TRUE(uitest::WaitFor([&] { return History("MSG_NUMID=" + std::to_string(away.w[5])) == 1; }, 30000))
      << Log();
  // Three earlier messages plus the one missed: the catch-up brought no old message in again, and
  // all four belong to the single task.
  EXPECT_EQ(History(), 4);
  EXPECT_EQ(Tasks()->AllTasks().Count(), 1);
}

}  // namespace
