// The task database: made on the first start, an old-schema file brought up
// to date, one too old made again, a damaged one repaired through the
// client's opening step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/tests/model_fixture.h"
#include "client/HubSettings.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/OnlineObjects.h"

namespace fs = std::filesystem;

namespace {

using kyv_model_test::TModelWithDb;

// Plays the user in the opening step: every question and error is recorded, and each question gets
// the preset answer, so one test can follow both the yes and the no path and still check what was
// asked.
struct TRecordingPrompt : IHubPrompt {
  bool answer = true;
  std::vector<std::string> errors, questions;
  void ShowError(const std::string& text) override { errors.push_back(text); }
  bool AskYesNo(const std::string& text) override
  {
    questions.push_back(text);
    return answer;
  }
};

// Gives the first column of the first row, or -1 when the query yields no row, so an empty result
// can't be mistaken for a count of 0.
int64_t Count(TADOSimpleBridge& b, const std::string& sql)
{
  TBridgeSelect q(&b);
  q.Open(sql);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

// C holds a pointer to the client inside M. Members are destroyed in reverse order of declaration,
// so M must stay declared before C for the client to outlive it.
class TaskDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    M.Client.GetOrCreateCatalog(kCatKeywords);
    // The trailing slash matters: the user's folder and file name are appended to it, giving
    // users/1001/task.dat for user 1001.
    C.DataFolder = M.Folder + "/users/";
    C.SetCatalogClient(&M.Client);
    // Errors are collected instead of displayed, so a test can prove with Shown.empty() that an
    // upgrade or a rebuild ran without a message to the user.
    C.ShowError = [this](const std::string& t) { Shown.push_back(t); };
  }
  std::string File(int user) const { return TaskDatabaseFileName(C.DataFolder, user); }

  TModelWithDb M;
  TControlTasks C;
  std::vector<std::string> Shown;
};

TEST_F(TaskDatabaseTest, MadeOnFirstStart)
{
  // The user number has to be set before opening, because the file's path is built from it; the
  // demo part at the end of this test shows what an unset number leads to.
  C.SetUserId(1001);
  ASSERT_TRUE(C.TryOpenDB());
  EXPECT_EQ(File(1001), M.Folder + "/users/1001/task.dat");
  EXPECT_TRUE(fs::exists(File(1001)));
  TADOSimpleBridge& b = *C.Bridge();
  EXPECT_TRUE(b.Created());
  for (const char* t : {"TASKS", "HISTORY", "CUSERS", "INFOMSG", "ELLIST", "TASK_READ_I", "TASK_EDITED"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(b.TableExists(t, "*"));
  }
  // Rows are read and written by position: the column order is the schema.
  TBridgeSelect q(&b);
  q.OpenKeyset("SELECT * FROM TASKS");
  // The old schema below has 20 columns and ends with TASK_STATUS at index 19; the six added later
  // follow it, up to TASK_KEYWORDS_ID at index 25. A column put in the middle would shift every
  // positional read after it.
  ASSERT_EQ(q.FieldCount(), 26);
  EXPECT_EQ(q.FieldName(19), "TASK_STATUS");
  EXPECT_EQ(q.FieldName(25), "TASK_KEYWORDS_ID");
  q.Close();
  q.OpenKeyset("SELECT * FROM HISTORY");
  // MSG_XML keeps index 6, the last place in the older seven-column table; the five newer columns
  // come after it.
  ASSERT_EQ(q.FieldCount(), 12);
  EXPECT_EQ(q.FieldName(6), "MSG_XML");
  q.Close();
  // The keyword sets are bound to a new file as well.
  EXPECT_EQ(C.Keywords().Bridge(), &b);
  EXPECT_TRUE(b.TableExists("KEYWORDLISTS", "E_ID"));
  // No set with this name was stored before, so a positive index together with exactly one
  // KEYWORDLISTS row shows that the lookup itself added the set to the new file.
  const int set = C.Keywords().GetSetIndex("bonds", true);
  EXPECT_GT(set, 0);
  EXPECT_EQ(Count(b, "SELECT COUNT(*) FROM KEYWORDLISTS WHERE E_ID=" + std::to_string(set)), 1);
  EXPECT_EQ(C.ReadingSynchro().PendingCount(), 0);

  // Without SetUserId the database still opens, but under the DemoUser folder instead of a
  // numbered one.
  TControlTasks demo;
  demo.DataFolder = C.DataFolder;
  ASSERT_TRUE(demo.TryOpenDB());
  EXPECT_EQ(demo.Bridge()->FileName(), M.Folder + "/users/DemoUser/task.dat");
}

// A file of an older version: no item, edit, participant-set, watch-off and
// keyword columns, no read marks or edited versions, participants in CUSERS.
TEST_F(TaskDatabaseTest, OldSchemaUpgraded)
{
  fs::create_directories(M.Folder + "/users/1001");
  {
    // The inner scope closes this connection before C opens the same file.
    TADOSimpleBridge old(File(1001));
    ASSERT_TRUE(old.Connect());
    // These 20 columns stand in the same order as the first 20 of a new file, so an upgrade that
    // appends the missing ones arrives at the same positions.
    old.ExecSQL("CREATE TABLE TASKS (TASK_SERID INTEGER NOT NULL, TASK_NUMID INTEGER NOT NULL, TASK_IS_NEW BYTE, "
                "TASK_MY BYTE, TASK_EXTENDED_RIGHT BYTE, TASK_PRIORITY BYTE, TASK_REMIND_FLAG BYTE, "
                "TASK_REMIND_DATE INTEGER, TASK_DATE_CREATED INTEGER, TASK_DATE_MODIFY INTEGER, TASK_DATE_START "
                "INTEGER, TASK_DATE_END INTEGER, TASK_CATEGORY_ID INTEGER, TASK_RESERVED INTEGER, TASK_SUBJECT "
                "VARCHAR(255), TASK_SENDER_ID INTEGER, TASK_CUSTOMER_ID INTEGER, TASK_EXECUTOR_ID INTEGER, "
                "TASK_STATE INTEGER, TASK_STATUS INTEGER, CONSTRAINT TASKKEYS PRIMARY KEY (TASK_SERID, TASK_NUMID))");
    old.ExecSQL("CREATE TABLE HISTORY (MSG_SERID INTEGER NOT NULL, MSG_NUMID INTEGER NOT NULL, MSG_TASK_SERID "
                "INTEGER NOT NULL, MSG_TASK_NUMID INTEGER NOT NULL, MSG_SENDER_ID INTEGER, MSG_DATE_CREATED "
                "INTEGER, MSG_XML MEMO, CONSTRAINT HISTORYKEYS PRIMARY KEY (MSG_SERID, MSG_NUMID))");
    old.ExecSQL("CREATE TABLE CUSERS (C_SERID INTEGER NOT NULL, C_NUMID INTEGER NOT NULL, C_USERID INTEGER NOT "
                "NULL, C_TYPE INTEGER NOT NULL)");
    old.ExecSQL("INSERT INTO TASKS VALUES (1, 10, 1, 1, 0, 1, 0, 0, 1500000000, 1500000300, 0, 0, 0, 0, 'T', "
                "1002, 1002, 1001, 0, 1)");
    // Only the first two rows may reach the participant set: the third has type 1, and the fourth
    // belongs to task 11, which has no TASKS row.
    for (const char* row : {"(1, 10, 1002, 0)", "(1, 10, 1001, 0)", "(1, 10, 1003, 1)", "(1, 11, 1009, 0)"})
      old.ExecSQL(std::string("INSERT INTO CUSERS VALUES ") + row);
    TXMLTaskMsg root;
    root.SetString(kTxmlMessageText, "first text");
    // The item belongs to the root message itself, so after the upgrade its name is expected in
    // MSG_PAR_NAME of message 10.
    root.AddItemName(0, 0, "1.");
    TXMLTaskMsg done;
    // Status 200 is aimed at the item of message 1/10 though it travels in message 11; the upgrade
    // has to carry it back to that row and count the item as done.
    done.AddItemStatus(1, 10, 200);
    done.SetString(kTxmlKeywords, "bonds; stocks");
    TXMLTaskMsg edit;
    // The edit also travels in a message of its own, number 12, and points at the root 1/10, so
    // replaying it changes the root's row.
    edit.SetEditedMessage(1, 10, "second text");
    const std::vector<std::pair<int, std::string>> history = {
        {10, root.XMLContent()}, {11, done.XMLContent()}, {12, edit.XMLContent()}};
    int64_t date = 1500000000;
    // The date grows before it is bound, so messages 10, 11 and 12 get 1500000100, 1500000200 and
    // 1500000300. The checks on TE_DATEPOST and MSG_MOD_DATE rely on the first and the last of
    // these.
    for (const auto& [num, xml] : history)
      old.ExecSQL("INSERT INTO HISTORY VALUES (1, ?, 1, 10, 1002, ?, ?)", {num, date += 100, xml});
    // Reminders the user set in his own messages of two tasks: a set one,
    // then one cleared later.
    TXMLTaskMsg set;
    // Flag 2 comes with a date and sets a reminder; flag 1 below comes without one and clears it.
    set.SetInt(kTxmlFlagRemind, 2);
    set.SetInt64(kTxmlDateRemind, 1600000000);
    TXMLTaskMsg cleared;
    cleared.SetInt(kTxmlFlagRemind, 1);
    // Sender 1001 is the user who owns this file, which makes these his own reminders. Task 2/30
    // has no TASKS row, only its two messages.
    old.ExecSQL("INSERT INTO HISTORY VALUES (1, 20, 1, 10, 1001, 1500000500, ?)", {set.XMLContent()});
    old.ExecSQL("INSERT INTO HISTORY VALUES (2, 30, 2, 30, 1001, 1500000600, ?)", {set.XMLContent()});
    old.ExecSQL("INSERT INTO HISTORY VALUES (2, 31, 2, 30, 1001, 1500000700, ?)", {cleared.XMLContent()});
  }
  // The user's server-kept objects over his history database, where the
  // reminder object has no row yet.
  TADOSimpleBridge history(M.Folder + "/users/1001/history.mdb");
  history.ScriptResource = "SQL_HISTORY";
  ASSERT_TRUE(history.Connect());
  TOnlineObjContainer objects;
  objects.SetBridge(&history);
  TOnlineObjInfo* reminders = objects.GetObject(kTaskRemindersTypeCode, true);
  ASSERT_NE(reminders, nullptr);
  // Has to be handed over before TryOpenDB, because the reminders are carried into these objects
  // while the file is being upgraded.
  C.OnlineObjects = &objects;
  C.SetUserId(1001);
  ASSERT_TRUE(C.TryOpenDB());
  // The tag name joins a letter for the server and the task number: server 1 with task 10 gives
  // A10, server 2 with task 30 gives B30.
  EXPECT_EQ(reminders->Tags().ReadValue("A10"), "1600000000");
  ASSERT_NE(reminders->Tags().FindTag("A10"), nullptr);
  // The tag is dated by the message that set the reminder, not by the moment of the reminder,
  // which is the tag's value.
  EXPECT_EQ(reminders->Tags().FindTag("A10")->Date, 1500000500);
  EXPECT_EQ(reminders->Tags().ReadValue("B30"), "");
  // The counter takes the date of the newest reminder message, 1500000700, even though that
  // message only cleared a reminder.
  EXPECT_EQ(reminders->ServerCounter, 1500000700);
  TADOSimpleBridge& b = *C.Bridge();
  // False here means the file was upgraded in place and its rows kept, in contrast to the rebuild
  // in the next test.
  EXPECT_FALSE(b.Created());
  for (const char* col : {"TASK_DATE_BEGIN", "TASK_SPECTATORID", "TASK_PARCOUNT", "TASK_DONEPARCOUNT",
                          "TASK_WATCHOFFID", "TASK_KEYWORDS_ID"}) {
    SCOPED_TRACE(col);
    EXPECT_TRUE(b.TableExists("TASKS", col));
  }
  EXPECT_TRUE(b.TableExists("TASK_READ_I", "TRI_SERID"));
  EXPECT_TRUE(b.TableExists("TASK_EDITED", "TE_SERID"));
  // Participants of type 0 only, as a set; the item of the root message and
  // its done status counted.
  TBridgeSelect q(&b);
  q.Open("SELECT TASK_SPECTATORID, TASK_PARCOUNT, TASK_DONEPARCOUNT, TASK_KEYWORDS_ID FROM TASKS");
  ASSERT_FALSE(q.Eof());
  // The key lists the users in ascending order although 1002 was inserted first, so equal sets get
  // equal keys.
  EXPECT_EQ(C.Spectators().GetKey(q.FieldAsInteger(0)), "2:1001;2:1002");
  EXPECT_EQ(q.FieldAsInteger(1), 1);
  EXPECT_EQ(q.FieldAsInteger(2), 1);
  const int keywords = q.FieldAsInteger(3);
  q.Close();
  EXPECT_GT(keywords, 0);
  // The message held the words separated by a semicolon; the set stores them singly and joins them
  // with whatever separator the caller passes.
  EXPECT_EQ(C.Keywords().GetSetNames(keywords, ", "), "bonds, stocks");
  q.Open("SELECT MSG_PAR_NAME, MSG_PAR_STATUS FROM HISTORY WHERE MSG_NUMID=10");
  EXPECT_EQ(q.FieldAsString(0), "1.");
  EXPECT_EQ(q.FieldAsInteger(1), 200);
  q.Close();
  // The edit replayed: the earlier text kept, the stored one replaced.
  q.Open("SELECT TE_ROOTNUMID, TE_NUMID, TE_DATEPOST, TE_USERID, TE_CONTENT FROM TASK_EDITED");
  ASSERT_FALSE(q.Eof());
  // Root and edited message are both number 10, because the edit concerned the task's first
  // message.
  EXPECT_EQ(q.FieldAsInteger(0), 10);
  EXPECT_EQ(q.FieldAsInteger(1), 10);
  EXPECT_EQ(q.FieldAsInt64(2), 1500000100);
  EXPECT_EQ(q.FieldAsInteger(3), 1002);
  EXPECT_EQ(TaskXmlMessageText(q.FieldAsString(4)), "first text");
  q.Close();
  q.Open("SELECT MSG_XML, MSG_MOD_DATE, MSG_MOD_USERID FROM HISTORY WHERE MSG_NUMID=10");
  EXPECT_EQ(TaskXmlMessageText(q.FieldAsString(0)), "second text");
  // The edit's own date, from message 12, while the saved earlier version keeps the original
  // posting date 1500000100.
  EXPECT_EQ(q.FieldAsInt64(1), 1500000300);
  EXPECT_EQ(q.FieldAsInteger(2), 1002);
  q.Close();
  EXPECT_TRUE(Shown.empty());
}

// With no MSG_XML column there is nothing the upgrade could read items, edits or reminders from,
// so the file is replaced, and its rows are lost, without a message to the user.
TEST_F(TaskDatabaseTest, FileWithoutMessageXmlIsMadeAgain)
{
  fs::create_directories(M.Folder + "/users/1001");
  {
    TADOSimpleBridge old(File(1001));
    ASSERT_TRUE(old.Connect());
    old.ExecSQL("CREATE TABLE TASKS (TASK_SERID INTEGER, TASK_NUMID INTEGER)");
    old.ExecSQL("INSERT INTO TASKS VALUES (1, 10)");
    old.ExecSQL("CREATE TABLE HISTORY (MSG_SERID INTEGER, MSG_NUMID INTEGER, MSG_TEXT MEMO)");
  }
  C.SetUserId(1001);
  ASSERT_TRUE(C.TryOpenDB());
  TADOSimpleBridge& b = *C.Bridge();
  EXPECT_TRUE(b.Created());
  EXPECT_TRUE(b.TableExists("HISTORY", "MSG_XML"));
  // The old file held task 1/10; a count of 0 shows that nothing was carried over.
  EXPECT_EQ(Count(b, "SELECT COUNT(*) FROM TASKS"), 0);
  EXPECT_TRUE(Shown.empty());
}

TEST_F(TaskDatabaseTest, DamagedFileRepairedWhenTheUserAgrees)
{
  // Each answer works in a data folder of its own, so the second pass doesn't meet the file
  // repaired in the first.
  for (bool agree : {true, false}) {
    SCOPED_TRACE(agree);
    TControlTasks c;
    c.DataFolder = M.Folder + (agree ? "/a/" : "/b/");
    c.SetUserId(1002);
    {
      // Makes a sound file with one task, then closes it at the end of the scope, so that the
      // bytes can be overwritten with no connection open.
      TControlTasks first;
      first.DataFolder = c.DataFolder;
      first.SetUserId(1002);
      ASSERT_TRUE(first.TryOpenDB());
      first.Bridge()->ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID) VALUES (1, 5)");
      // Moves everything from SQLite's write-ahead log into the main file and empties the log, so
      // the damage below hits the only copy of the data.
      first.Bridge()->Db().Pragma("wal_checkpoint(TRUNCATE)");
    }
    const std::string file = TaskDatabaseFileName(c.DataFolder, 1002);
    {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      // An SQLite file begins with a 16-byte signature. Overwriting just those bytes makes the
      // file unrecognisable as a database but leaves the pages behind them for the repair to work
      // on.
      f.write("garbage garbage!", 16);
    }
    TRecordingPrompt prompt;
    prompt.answer = agree;
    c.OpenDatabase = [&prompt](TADOSimpleBridge& bridge) { return OpenLocalDatabase(bridge, kDbTask, prompt); };
    EXPECT_EQ(c.TryOpenDB(), agree);
    // Exactly one question: the user is neither asked again after a refusal nor asked a second
    // time during the repair.
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_NE(prompt.questions[0].find(W("База данных задач повреждена. Пробовать отремонтировать?")),
              std::string::npos);
    if (agree) {
      ASSERT_TRUE(TADOSimpleBridge::IsConnected(c.Bridge()));
      EXPECT_TRUE(c.Bridge()->TableExists("TASK_READ_I", "TRI_SERID"));
      EXPECT_EQ(c.ReadingSynchro().PendingCount(), 0);
    } else {
      // After a refusal no half-open bridge may remain, since callers take a null bridge to mean
      // there is no database.
      EXPECT_EQ(c.Bridge(), nullptr);
    }
  }
}

// Delete records: the author or a holder of the customer's rights deletes
// every row of the task; another sender's record changes nothing; a task
// with no TASKS row loses what is left of it.
TEST_F(TaskDatabaseTest, DeleteRecordsNeedTheRight)
{
  for (int id : {1001, 1002, 1003}) M.AddBoth(kCatUsers, id, "u" + std::to_string(id), "");
  C.SetUserId(1001);
  ASSERT_TRUE(C.TryOpenDB());
  TADOSimpleBridge& b = *C.Bridge();
  // Writes one row for the task into each table, with the root message bearing the task's own
  // number; without the TASKS row only the three dependent rows remain.
  const auto addTask = [&](int number, bool withRow) {
    if (withRow)
      b.ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID, TASK_SENDER_ID, TASK_CUSTOMER_ID, TASK_EXECUTOR_ID, "
                "TASK_STATE) VALUES (1, ?, 1001, 1002, 1001, 10)",
                {number});
    b.ExecSQL("INSERT INTO HISTORY (MSG_SERID, MSG_NUMID, MSG_TASK_SERID, MSG_TASK_NUMID) VALUES (1, ?, 1, ?)",
              {number, number});
    b.ExecSQL("INSERT INTO TASK_EDITED VALUES (1, ?, 1, ?, 5, 1001, 'x')", {number, number});
    b.ExecSQL("INSERT INTO CUSERS VALUES (1, ?, 1001, 0)", {number});
  };
  // Adds up the task's rows over five tables, so the sum is 0 only when every one of them is
  // empty.
  const auto rows = [&](int number) {
    int64_t n = 0;
    for (const char* t : {"SELECT COUNT(*) FROM TASKS WHERE TASK_NUMID=?", "SELECT COUNT(*) FROM HISTORY WHERE MSG_TASK_NUMID=?",
                          "SELECT COUNT(*) FROM TASK_EDITED WHERE TE_ROOTNUMID=?", "SELECT COUNT(*) FROM CUSERS WHERE C_NUMID=?",
                          "SELECT COUNT(*) FROM TASK_READ_I WHERE TRI_NUMID=?"}) {
      TBridgeSelect q(&b);
      q.Open(t, {number});
      n += q.FieldAsInt64(0);
    }
    return n;
  };
  struct Row {
    const char* name;
    int number;
    bool withRow;
    int sender;
    bool deleted;
  };
  // Where a TASKS row exists, 1001 is author and 1002 customer, which leaves 1003 with no part in
  // it. Each case has its own task number, so the cases can't disturb each other.
  const Row table[] = {
      {"by its author", 1, true, 1001, true},
      {"by the customer", 2, true, 1002, true},
      {"by someone without a part", 3, true, 1003, false},
      {"of a task with no row", 4, false, 1003, true},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    addTask(r.number, r.withRow);
    // The mark is set before both counts are taken, so they include it and a successful delete
    // must lower the pending count by one.
    C.ReadingSynchro().MarkRead(1, r.number, 1700000000);
    const int pending = C.ReadingSynchro().PendingCount();
    const int64_t before = rows(r.number);
    EXPECT_EQ(C.ApplyTaskDelete(1, r.number, r.sender), r.deleted);
    EXPECT_EQ(rows(r.number), r.deleted ? 0 : before);
    EXPECT_EQ(C.ReadingSynchro().PendingCount(), r.deleted ? pending - 1 : pending) << "the task's read mark";
  }
  // Marks of tasks 1 and 2 come and go, the mark of task 3 stays because its delete was refused,
  // and the mark of task 4 goes again, which leaves 1.
  EXPECT_EQ(C.ReadingSynchro().PendingCount(), 1) << "only the mark of the task kept";
}

// Hung tasks: open tasks the user ordered that nobody moved for a day
// (critical), a week (high) or 30 days, without a finish date, and without
// a work-out date unless the work is past working out.
TEST_F(TaskDatabaseTest, HungTasksOnTheLocalTimeScale)
{
  C.SetUserId(1001);
  ASSERT_TRUE(C.TryOpenDB());
  // A fixed moment is passed in as the present, so the limits are tested exactly and don't depend
  // on the clock.
  const int64_t now = 1'700'000'000;
  const int64_t day = 86400;
  struct Row {
    const char* name;
    int number, customer, state, priority;
    int64_t modified, end, begin;
    int stage;
    bool hung;
  };
  // Rows 1 to 5 lie on either side of the age limits. Rows 6 to 10 are critical and nine days old,
  // well over the limit of one day, so only the customer, state, dates or stage can decide them.
  const Row rows[] = {
      {"normal, 31 days", 1, 1001, 0, 1, now - 31 * day, 0, 0, 100, true},
      {"normal, 29 days", 2, 1001, 0, 1, now - 29 * day, 0, 0, 100, false},
      {"high, 8 days", 3, 1001, 0, 2, now - 8 * day, 0, 0, 100, true},
      {"critical, 2 days", 4, 1001, 0, 3, now - 2 * day, 0, 0, 100, true},
      {"critical, 23 hours", 5, 1001, 0, 3, now - 23 * 3600, 0, 0, 100, false},
      {"another customer", 6, 1002, 0, 3, now - 9 * day, 0, 0, 100, false},
      {"postponed", 7, 1001, 1, 3, now - 9 * day, 0, 0, 100, false},
      {"with a finish date", 8, 1001, 0, 3, now - 9 * day, now + day, 0, 100, false},
      {"work-out date, still working out", 9, 1001, 0, 3, now - 9 * day, 0, now + day, 96, false},
      {"work-out date, past working out", 10, 1001, 0, 3, now - 9 * day, 0, now + day, 100, true},
  };
  for (const Row& r : rows)
    C.Bridge()->ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID, TASK_CUSTOMER_ID, TASK_STATE, TASK_PRIORITY, "
                        "TASK_DATE_MODIFY, TASK_DATE_END, TASK_DATE_BEGIN, TASK_STATUS) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {r.number, r.customer, r.state, r.priority, r.modified, r.end, r.begin, r.stage});
  ASSERT_EQ(C.LoadAllTasks(), 10);
  int calls = 0;
  bool shown = false;
  C.OnHungTasks = [&](const TTaskMsgContainer&, bool show) {
    ++calls;
    shown = show;
  };
  C.CheckHungTasks(true, now);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(shown);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const TTaskMsg* t = C.AllTasks().Find(1, r.number);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->IsHung(), r.hung);
    // The flag on the task and its place in the hung list are separate results of the check and
    // must agree.
    EXPECT_EQ(C.HungTasks().IndexOf(t) >= 0, r.hung);
  }
  // A month later the same tasks were moved: nothing hangs any more.
  C.Bridge()->ExecSQL("UPDATE TASKS SET TASK_DATE_MODIFY=?", {now});
  // The dates were changed in the file alone, with no LoadAllTasks in between, so the check has to
  // take them from the database and not from the loaded tasks.
  C.CheckHungTasks(true, now);
  EXPECT_EQ(C.HungTasks().Count(), 0);
  EXPECT_FALSE(C.AllTasks().Find(1, 1)->IsHung());
  // The handler ran again and got false although true was passed in: an empty list is reported but
  // not to be shown.
  EXPECT_FALSE(shown);
  TTaskMsg one;
  EXPECT_TRUE(C.LoadTask(one, 1, 4));
  EXPECT_EQ(one.Priority, 3);
  EXPECT_FALSE(C.LoadTask(one, 1, 99));
}

}  // namespace
