// kyvrn's scheduled tasks end to end: periodic task templates stored in the
// real kyvd as info messages of a task group reach the daemon with its
// C_GETINFOT, become schedule rows, and a due row's task and items are sent
// through kyvd and read back with the client's task record and task XML
// readers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "dispatch/tests/web_rig.h"
#include "platform/core/cp1251.h"
#include "protocol/wire.h"

namespace {

constexpr int kGroup = 101;        // the task group of the templates
constexpr int kServer = 3;         // the server that numbered the templates
const int64_t kId17 = 17 + 2LL * (1LL << 30);  // the template numbered 17 on server 3
constexpr const char* kConf = "mode = \"tasks\"\nkyvtypes = 101\ndebug = 1\n";

std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }

std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string s = "X'";
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s + "'";
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A periodic template as the client writes it: daily, first run tomorrow.
std::string TemplateXml(const std::string& text, bool create_pars) {
  TXMLTaskMsg m;
  m.SetInt(kTxmlPriority, 2);
  m.SetInt(kTxmlExecutorId, 3001);
  m.SetInt(kTxmlState, 15);
  m.SetString(kTxmlSkinSubject, W("Сверка остатков"));
  m.SetString(kTxmlMessageText, text);
  m.SetBool(kTxmlCreatePars, create_pars);
  m.SetBool(kTxmlPeriodTaskAllow, true);
  m.SetString(kTxmlPeriodTaskParams,
              "active_type=1;NP=1;starttime=" + std::to_string(time(nullptr) + 86400) + ";");
  return m.XMLContent();
}

class TasksE2ETest : public kyvrn_test::WebRig {
 protected:
  void SetUp() override {
    WebRig::SetUp();
    // The daemon reads and posts the group's messages.
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kyvrn_test::kDaemonId) + ", " +
        std::to_string(kGroup) + ", 16383)");
    StartServer("");
  }
  // Stores a record in kyvd as an info message of the group, numbered
  // (kServer, msgno), received `ago` seconds before now (after, when negative).
  void StoreInfo(int msgno, const std::string& record, int ago) {
    Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timealive, timerecv, data) VALUES (" +
        std::to_string(kServer) + ", " + std::to_string(msgno) + ", " + std::to_string(kGroup) +
        ", 3001, 2000000000, UNIX_TIMESTAMP() - (" + std::to_string(ago) + "), " + Hex(record) + ")");
  }
  std::string Schedule(int64_t id, const std::string& column) {
    return Value("SELECT " + column + " FROM " + T("kyv_shedule") + " WHERE id=" + std::to_string(id));
  }
  void MakeDue(int64_t id) {
    Sql("UPDATE " + T("kyv_shedule") + " SET nexttime=UNIX_TIMESTAMP()-60 WHERE id=" + std::to_string(id));
  }
  // The task records the daemon sent, in the order kyvd numbered them.
  std::vector<TPostMsgRecord> Sent(std::vector<std::vector<std::string>>* numbers = nullptr) {
    std::vector<TPostMsgRecord> out;
    for (const auto& row : Rows("SELECT data, serverid, msgno FROM infomsg WHERE kyvid=" +
                                std::to_string(kyvrn_test::kDaemonId) + " AND type=" + std::to_string(kGroup) +
                                " ORDER BY msgno")) {
      TPostMsgRecord r;
      EXPECT_EQ(ReadTaskRecord(row[0], r), TTaskRecordRead::Ok);
      out.push_back(r);
      if (numbers != nullptr) numbers->push_back({row[1], row[2]});
    }
    return out;
  }
  // A template of the text (with items) stored and scheduled; with kyvd
  // held, its row made due, the daemon sends the task and waits for the
  // confirmation; then it gets signo, kyvd goes on, and *code is the
  // daemon's exit code.
  void StopWhileTheTaskIsAwaited(const std::string& text, int signo, int* code) {
    StoreInfo(17, BuildTaskRecord(0, 0, "", 0, 0, kTaskRecNewTaskToo, TemplateXml(text, true)), 100);
    StartRn(kConf);
    ASSERT_TRUE(Until([&] { return Schedule(kId17, "enabled") == "1"; })) << RnLog();
    ASSERT_TRUE(Until([&] { return CountOf(RnLog(), "keep-alive acknowledged") > 0; })) << RnLog();
    const int sent_before = CountOf(RnLog(), "send C_SIPM");
    kill(proc_->pid, SIGSTOP);
    MakeDue(kId17);
    ASSERT_TRUE(Until([&] { return CountOf(RnLog(), "send C_SIPM") > sent_before; })) << RnLog();
    kill(rn_->pid, signo);
    kill(proc_->pid, SIGCONT);
    *code = rn_->Wait(60000);
    rn_.reset();
  }
  size_t SentCount() {
    return std::stoul(Value("SELECT COUNT(*) FROM infomsg WHERE kyvid=" + std::to_string(kyvrn_test::kDaemonId)));
  }
};

// A template in state 15 gets its schedule row (state 0 in the stored
// text, next run ahead); made due, the daemon sends one new task that
// reads back with the template's fields and state 0, and the row's next
// run moves on. A delete record removes the row.
TEST_F(TasksE2ETest, TemplateIsScheduledSentAndRemoved) {
  const std::string text = W("Сверить остатки по счетам & <отчёт>");
  StoreInfo(17, BuildTaskRecord(0, 0, W("Сверка"), 0, 0, kTaskRecNewTaskToo, TemplateXml(text, true)), 100);
  // A template not in the periodic state and a record of another group change nothing.
  TXMLTaskMsg plain;
  plain.SetXMLContent(TemplateXml(text, false));
  plain.SetInt(kTxmlState, 1);
  StoreInfo(18, BuildTaskRecord(0, 0, "", 0, 0, kTaskRecNewTaskToo, plain.XMLContent()), 100);
  StartRn(kConf);
  ASSERT_TRUE(Until([&] { return Schedule(kId17, "enabled") == "1"; })) << RnLog();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + T("kyv_shedule")), "1");
  EXPECT_EQ(Schedule(kId17, "action"), std::to_string(kGroup));
  EXPECT_EQ(Schedule(kId17, "autopar"), "0");
  EXPECT_GT(std::stoll(Schedule(kId17, "nexttime")), time(nullptr));
  const std::string stored = Schedule(kId17, "data");
  EXPECT_NE(stored.find("<state>0</state>"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("<state>15</state>"), std::string::npos) << stored;

  MakeDue(kId17);
  ASSERT_TRUE(Until([&] { return SentCount() == 1 && Value("SELECT COUNT(*) FROM " + T("kyvrn_shedule_run") + "") == "0"; }))
      << RnLog();
  std::vector<TPostMsgRecord> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Kind(), kTaskRecNewTask);
  EXPECT_EQ(sent[0].Head[2], 11);
  EXPECT_EQ(sent[0].TaskNumber, 0);
  EXPECT_EQ(sent[0].Subject, W("Сверка остатков"));
  TXMLTaskMsg m;
  m.SetXMLContent(sent[0].Xml);
  EXPECT_EQ(m.GetInt(kTxmlState), 0);
  EXPECT_EQ(m.GetInt(kTxmlPriority), 2);
  EXPECT_EQ(m.GetInt(kTxmlExecutorId), 3001);
  EXPECT_EQ(m.GetString(kTxmlMessageText), text);
  EXPECT_TRUE(m.GetBool(kTxmlPeriodTaskAllow));
  EXPECT_NE(RnLog().find("TASK no pars"), std::string::npos);
  EXPECT_GT(std::stoll(Schedule(kId17, "nexttime")), time(nullptr)) << "the due run moved on";
  EXPECT_EQ(Schedule(kId17, "enabled"), "1");
  EXPECT_EQ(StopRn(), 0);

  // The delete record of the template's task, received after everything
  // the daemon has seen (its own task came back to it too).
  std::string del = BuildTaskRecord(kServer, 17, "", 0, 0, kTaskRecDelete, "");
  StoreInfo(30, del, -5);
  StartRn(kConf);
  ASSERT_TRUE(Until([&] { return Value("SELECT COUNT(*) FROM " + T("kyv_shedule")) == "0"; })) << RnLog();
  EXPECT_EQ(SentCount(), 1u) << "no task of the removed row";
  EXPECT_EQ(StopRn(), 0);
}

// An item rule of task (3, 17), its item (3, 21): the row is keyed by the
// item, keeps the whole record as an automatic item (kind 127), and a due
// run sends that record as it is.
TEST_F(TasksE2ETest, ItemRuleIsSentAsItsRecord) {
  const std::string rule = BuildTaskRecord(kServer, 17, "", kServer, 21, kTaskRecItemRule,
                                           TemplateXml(W("Пункт по расписанию"), false));
  StoreInfo(40, rule, 100);
  const int64_t id = 21 + 2LL * (1LL << 30);
  StartRn(kConf);
  ASSERT_TRUE(Until([&] { return Schedule(id, "enabled") == "1"; })) << RnLog();
  EXPECT_EQ(Schedule(id, "autopar"), "1");
  std::string stored = rule;
  stored[3] = static_cast<char>(kTaskRecAutoItem);
  EXPECT_EQ(Schedule(id, "data"), stored);
  MakeDue(id);
  ASSERT_TRUE(Until([&] { return SentCount() == 1 && Value("SELECT COUNT(*) FROM " + T("kyvrn_shedule_run")) == "0"; }))
      << RnLog();
  EXPECT_EQ(Value("SELECT data FROM infomsg WHERE kyvid=" + std::to_string(kyvrn_test::kDaemonId)), stored);
  std::vector<TPostMsgRecord> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Kind(), kTaskRecAutoItem);
  EXPECT_EQ(sent[0].TaskNumber, 17);
  EXPECT_EQ(sent[0].ItemNumber, 21);
  EXPECT_GT(std::stoll(Schedule(id, "nexttime")), time(nullptr));
  EXPECT_EQ(StopRn(), 0);
}

// Three numbered lines: the new task carries the text before them, then
// three item messages of that task, the last with parlog 0/3. kyvrn stops
// between the task and its items (kyvd held while the task's confirmation
// is awaited, then SIGTERM): the next start sends the items of the same
// task and no second task.
TEST_F(TasksE2ETest, NumberedLinesBecomeItemsAndARestartFinishesTheRun) {
  const std::string text = W("Проверить отчёты:\r\n1. Баланс\r\n2. Остатки по счетам\r\n3. Сверка с банком");
  int code = -1;
  ASSERT_NO_FATAL_FAILURE(StopWhileTheTaskIsAwaited(text, SIGTERM, &code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(SentCount(), 1u) << RnLog();
  // The run is kept with its task's numbers; the row has not moved on.
  std::vector<std::string> run = Rows("SELECT task_serverid, task_msgno, parts_done FROM " + T("kyvrn_shedule_run") + "")[0];
  EXPECT_EQ(run[2], "1") << RnLog();
  EXPECT_NE(run[1], "0");

  StartRn(kConf);
  ASSERT_TRUE(Until([&] { return SentCount() == 4 && Value("SELECT COUNT(*) FROM " + T("kyvrn_shedule_run") + "") == "0"; }))
      << RnLog();
  std::vector<std::vector<std::string>> numbers;
  std::vector<TPostMsgRecord> sent = Sent(&numbers);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].Kind(), kTaskRecNewTask);
  EXPECT_EQ(numbers[0], (std::vector<std::string>{run[0], run[1]}));
  TXMLTaskMsg task;
  task.SetXMLContent(sent[0].Xml);
  EXPECT_EQ(task.GetInt(kTxmlState), 0);
  EXPECT_EQ(task.GetString(kTxmlMessageText), W("Проверить отчёты:\r\n"));
  const char* names[] = {"1.", "2.", "3."};
  const std::string lines[] = {W("1. Баланс\r\n"), W("2. Остатки по счетам\r\n"), W("3. Сверка с банком")};
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].Kind(), kTaskRecMessage);
    EXPECT_EQ(std::to_string(sent[i].TaskServerId), run[0]);
    EXPECT_EQ(std::to_string(sent[i].TaskNumber), run[1]);
    EXPECT_EQ(sent[i].Subject, "");
    TXMLTaskMsg item;
    item.SetXMLContent(sent[i].Xml);
    EXPECT_EQ(item.GetString(kTxmlMessageText), lines[i - 1]);
    const std::string pars = item.GetString(kTxmlPars);
    EXPECT_NE(pars.find(std::string("<parname>") + names[i - 1] + "</parname>"), std::string::npos) << pars;
    EXPECT_EQ(pars.find("<parlog>0/3</parlog>") != std::string::npos, i == 3) << pars;
  }
  EXPECT_NE(RnLog().find("the run begun earlier goes on at record 1"), std::string::npos);
  EXPECT_GT(std::stoll(Schedule(kId17, "nexttime")), time(nullptr)) << "the run moved on once finished";
  EXPECT_EQ(StopRn(), 0);
}

// SIGKILL while the task's confirmation is awaited: the run stays in its
// table without a task, the next start sends the task again (the one in
// flight may have arrived: at most two copies) and the three items all
// belong to the task whose confirmation the daemon read.
TEST_F(TasksE2ETest, KilledBeforeTheTaskWasConfirmed) {
  const std::string text = W("Итоги:\r\n1. Первый\r\n2. Второй\r\n3. Третий");
  int code = -1;
  ASSERT_NO_FATAL_FAILURE(StopWhileTheTaskIsAwaited(text, SIGKILL, &code));
  EXPECT_EQ(Rows("SELECT task_msgno, parts_done FROM " + T("kyvrn_shedule_run"))[0],
            (std::vector<std::string>{"0", "0"}));

  StartRn(kConf);
  ASSERT_TRUE(Until([&] {
    return SentCount() >= 4 && Value("SELECT COUNT(*) FROM " + T("kyvrn_shedule_run")) == "0";
  })) << RnLog();
  std::vector<std::vector<std::string>> numbers;
  std::vector<TPostMsgRecord> sent = Sent(&numbers);
  std::vector<std::string> last_task;
  int tasks = 0, items = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Kind() == kTaskRecNewTask) {
      ++tasks;
      last_task = numbers[i];
    } else {
      ++items;
      EXPECT_EQ(sent[i].Kind(), kTaskRecMessage);
      EXPECT_EQ((std::vector<std::string>{std::to_string(sent[i].TaskServerId), std::to_string(sent[i].TaskNumber)}),
                last_task);
    }
  }
  EXPECT_TRUE(tasks == 1 || tasks == 2) << "only the task in flight may come twice";
  EXPECT_EQ(items, 3);
  EXPECT_EQ(StopRn(), 0);
}

}  // namespace
