// The task history read from a task database: entries with their
// summaries, reloads that redraw only what changed, the scroll rule, the
// rule text of automatic items and the change history of an edited entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "IPM/tasks/TaskHistory.h"
#include "IPM/tasks/TaskModel.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

TTaskSummaryNames Names()
{
  TTaskSummaryNames n;
  n.UserName = [](int id) { return id == 1002 ? std::string("Petrov") : std::string(); };
  return n;
}

void Row(TADOSimpleBridge& db, int number, int sender, int64_t time, const TXMLTaskMsg& xml, int taskNumber = 10)
{
  ASSERT_TRUE(WriteHistoryRow(db, 1, number, 1, taskNumber, kTaskRecMessage, xml, xml.XMLContent(), sender, time));
}

TEST(TaskHistory, EntriesSummariesReloadsAndEdits)
{
  uitest::App();
  char tmpl[] = "/tmp/kyv-taskhist-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  {
    TADOSimpleBridge db(folder + "/task.dat");
    db.ScriptResource = "SQL_TASK";
    ASSERT_TRUE(db.Connect()) << db.LastError();
    TTaskMsg task;
    task.ServerId = 1;
    task.Number = 10;

    TXMLTaskMsg root;
    root.SetString(kTxmlMessageText, "do it");
    root.SetInt(kTxmlCustomerId, 1001);
    root.SetInt(kTxmlExecutorId, 1002);
    Row(db, 10, 1001, 100, root);
    TXMLTaskMsg item;
    item.AddItemName(0, 0, "1.");
    item.SetString(kTxmlMessageText, "first");
    Row(db, 11, 1002, 200, item);

    TTaskHistory history(Names(), 1002);
    std::vector<TTaskOneMsg*> drawn = history.Load(db, task);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0]->Summary, W("заказчик \"ошибка\", исполнитель \"Petrov\""));
    EXPECT_EQ(drawn[0]->Text, "do it");
    EXPECT_EQ(drawn[1]->ParName, "1.");
    EXPECT_TRUE(drawn[1]->IsItem());
    EXPECT_EQ(drawn[1]->Summary, W("Создан пункт \"1.\""));
    EXPECT_TRUE(history.ScrollToEnd());

    // Nothing changed: nothing to draw. The item done by 1002's own
    // message without text: both redrawn, no scrolling.
    EXPECT_TRUE(history.Load(db, task).empty());
    EXPECT_FALSE(history.ScrollToEnd());
    TXMLTaskMsg done;
    done.AddItemStatus(1, 11, 200);
    Row(db, 12, 1002, 300, done);
    ApplyItemEdits(db, 1, 12, true, done.GetString(kTxmlPars));
    drawn = history.Load(db, task);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0]->Number, 11);
    EXPECT_TRUE(drawn[0]->IsDone());
    EXPECT_EQ(drawn[1]->Summary, W("Пункт \"1.\" выполнен"));
    EXPECT_FALSE(history.ScrollToEnd());
    EXPECT_EQ(history.Entries().Count(), 3);

    // An edit of the root by 1002 keeps the old version; the change
    // history lists it before the current one.
    TXMLTaskMsg edit;
    edit.SetEditedMessage(1, 10, "do it now");
    ASSERT_TRUE(ApplyMessageEdit(db, 1, 10, nullptr, edit, 1002, 400));
    EXPECT_TRUE(ChangeHistory(db, 1, 11).empty());
    const std::vector<TEditedVersion> versions = ChangeHistory(db, 1, 10);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].Text, "do it");
    EXPECT_EQ(versions[0].Time, 100);
    EXPECT_EQ(versions[1].Text, "do it now");
    drawn = history.Load(db, task);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0]->Text, "do it now");
    EXPECT_EQ(drawn[0]->ModUserId, 1002);

    // An automatic item takes the rule filed under it (an automatic item
    // runs as a task of its own).
    TXMLTaskMsg rule;
    rule.SetString(kTxmlPeriodTaskParams, "active_type=1;NP=2;");
    Row(db, 50, 1001, 500, rule, 11);
    EXPECT_EQ(TaskPeriodParams(db, 1, 11), "active_type=1;NP=2;");
    EXPECT_EQ(TaskPeriodParams(db, 1, 99), "");
    db.ExecSQL("UPDATE HISTORY SET MSG_PAR_STATUS=70 WHERE MSG_SERID=1 AND MSG_NUMID=11");
    drawn = history.Load(db, task);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0]->IsAutomatic());
    EXPECT_EQ(drawn[0]->PeriodParams, "active_type=1;NP=2;");
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST(TaskHistory, SenderStyleAndSummaryLine)
{
  TTaskMsg task;
  task.CustomerId = 1001;
  task.ExecutorId = 1002;
  EXPECT_EQ(SenderLineStyle(1001, 1001, task), TSenderStyle::OwnPrincipal);
  EXPECT_EQ(SenderLineStyle(1003, 1003, task), TSenderStyle::OwnOther);
  EXPECT_EQ(SenderLineStyle(1003, 1002, task), TSenderStyle::OthersPrincipal);
  EXPECT_EQ(SenderLineStyle(1001, 1003, task), TSenderStyle::OthersOther);

  TTaskOneMsg e;
  e.ParName = "3.";
  e.ParStatus = 0;
  EXPECT_EQ(EntrySummaryLine(e, "", ""), W(" [b]3.[/b] (пункт отменен)"));
  e.Summary = "x";
  EXPECT_EQ(EntrySummaryLine(e, "", ""), W(" [b]3.[/b] (пункт отменен), x"));
  e.ParStatus = 70;
  EXPECT_EQ(EntrySummaryLine(e, "44", W("ежедневно")), W(" [b]44[/b] (автозапуск ежедневно), x"));
  e.ParStatus = 100;
  EXPECT_EQ(EntrySummaryLine(e, "3.", ""), "x");
}

}  // namespace
