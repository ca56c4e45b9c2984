// Automatic items of periodic item rules: their names and the date
// placeholders of their text; item edits named by the item lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/TaskRecords.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// The next name is the prefix plus one more than the highest number directly under it. The item
// named exactly like the prefix doesn't count, nor do names under other prefixes or parts that are
// no number. So 5. and 5.6. give 5.7., while 4. and 6.2. leave 5.1. free. A prefix without its
// closing dot gets one.
TEST(TaskRecords, NextItemName)
{
  struct Row {
    const char* prefix;
    std::vector<std::string> names;
    const char* next;
  };
  const Row rows[] = {
      {"5.", {"5.", "5.6."}, "5.7."},
      {"5.", {"5."}, "5.1."},
      {"5.", {"4.", "6.2."}, "5.1."},
      {"", {}, "1."},
      {"", {"1.", "2.", "x"}, "3."},  // "x" sorts last and is no number: 1., 2. taken
      {"", {"1.", "2."}, "3."},
      {"7", {"7.1.", "7.2."}, "7.3."},
      {"5.", {"5.", "5.x.", "5.1."}, "5.2."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.prefix);
    EXPECT_EQ(NextItemName(r.prefix, r.names), r.next);
  }
}

// Offsets run over the calendar: day 15 plus 17 is 1 January, written 01, and 15 minus 15 is 30
// November. Quarter 4 plus 1 wraps to 1. The ending of the tag chooses the grammatical form, and
// its capital letter carries over to the word. Anything that isn't a complete known tag with a
// plain number stays as typed.
TEST(TaskRecords, DatePlaceholders)
{
  // Base: Monday 15 December 2025, 10:00 local wall time.
  const int64_t base = DateTimeToUnix(EncodeDate(2025, 12, 15) + 10.0 / 24);
  struct Row {
    const char* text;
    const char* expanded;
  };
  const Row rows[] = {
      {"no tags", "no tags"},
      {"[число] / [число+17] / [число-15]", "15 / 01 / 30"},
      {"[дата+1]", "16 декабря 2025"},
      {"[год] [год+1] [ГОД-1]", "2025 2026 2024"},
      {"[Месяца+1]", "Января"},
      {"[месяц]", "декабрь"},
      {"[квартал] [квартал+1]", "4 1"},
      {"[дню] [День+2]", "понедельнику Среда"},
      {"[b]bold[/b] [url=x]", "[b]bold[/b] [url=x]"},
      {"[число+x] [число+] [число+-1]", "[число+x] [число+] [число+-1]"},
      {"[] [unclosed", "[] [unclosed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Both sides go through W, so the tags are matched and the words compared in windows-1251.
    EXPECT_EQ(ExpandDatePlaceholders(base, W(r.text)), W(r.expanded));
  }
}

TEST(TaskRecords, ItemEditsAndTheNextItemOfAStoredTask)
{
  uitest::App();
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char tmpl[] = "/tmp/kyv-taskrec-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  {
    // Lives in the inner block so that the database is closed before the folder is removed.
    TADOSimpleBridge db(folder + "/task.dat");
    // Set before Connect, since the file is new and the statements below already need its tables.
    db.ScriptResource = "SQL_TASK";
    ASSERT_TRUE(db.Connect()) << db.LastError();
    for (int n : {10, 11, 12})
      db.ExecSQL("INSERT INTO HISTORY (MSG_SERID, MSG_NUMID, MSG_TASK_SERID, MSG_TASK_NUMID) VALUES (1, ?, 1, 10)", {n});
    // Collects edits for two stored messages and for the message itself, whose line has ids 0 and
    // 0. Both calls of ApplyItemEdits use this same list.
    TXMLTaskMsg xml;
    xml.AddItemName(1, 11, "5.");
    xml.AddItemName(1, 12, "5.6. <b>");
    xml.AddItemExecutor(1, 12, 1003);
    xml.AddItemStatus(1, 11, 200);
    xml.AddItemName(0, 0, "own");  // names the message itself
    // With ids required, the 0:0 line is passed over and row 10 stays blank. Item 12 was given no
    // status and ends up with 100, and its name comes back with the angle brackets intact after
    // its way through XML.
    ApplyItemEdits(db, 1, 10, true, xml.GetString(kTxmlPars));
    TBridgeSelect q(&db);
    q.Open("SELECT MSG_NUMID, MSG_PAR_NAME, MSG_PAR_STATUS, MSG_PAR_EXECUTORID FROM HISTORY ORDER BY MSG_NUMID");
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next())
      rows.push_back(q.FieldAsString(0) + "|" + q.FieldAsString(1) + "|" + q.FieldAsString(2) + "|" +
                     q.FieldAsString(3));
    // The query object is used again below, so the first result is closed before the next Open.
    q.Close();
    EXPECT_EQ(rows, (std::vector<std::string>{"10|||", "11|5.|200|", "12|5.6. <b>|100|1003"}));
    // Without ids required, the line without id names this message.
    ApplyItemEdits(db, 1, 10, false, xml.GetString(kTxmlPars));
    q.Open("SELECT MSG_PAR_NAME FROM HISTORY WHERE MSG_NUMID=10");
    EXPECT_EQ(q.FieldAsString(0), "own");
    q.Close();
    // Gives item 12 a plain numeric name again, so that 6 is the highest number under the prefix.
    db.ExecSQL("UPDATE HISTORY SET MSG_PAR_NAME='5.6.' WHERE MSG_NUMID=12");
    EXPECT_EQ(NextItemName(db, "5.", 1, 10), "5.7.");
    // Names are looked up within one task: task 2:99 has no items, so counting starts at 1.
    EXPECT_EQ(NextItemName(db, "5.", 2, 99), "5.1.");
  }
  // Passing an error code keeps remove_all from throwing, so a leftover folder can't fail the
  // test.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

namespace {

// A record has 36 fixed bytes, then a length and the subject, then a length and the XML. The
// four-letter subject takes four bytes in windows-1251, which gives the sum checked below. The
// fourth byte carries the kind, and reading refuses a record that ends before its declared
// lengths.
TEST(TaskRecord, WrittenAndRead)
{
  // A message within a task: the fixed part, then subject and XML.
  const std::string xml = "<?task version=\"1.0\"?>\r\n<priority>2</priority>";
  const std::string rec = BuildTaskRecord(1, 10, W("Тема"), 2, 20, 0, xml);
  ASSERT_EQ(rec.size(), 36u + 4 + 4 + 4 + xml.size());
  // The length is given because the comparison is of raw bytes, not of a text.
  EXPECT_EQ(rec.substr(0, 4), std::string("\x01\x01\x0b\x19", 4));
  TPostMsgRecord r;
  ASSERT_EQ(ReadTaskRecord(rec, r), TTaskRecordRead::Ok);
  EXPECT_EQ(r.Kind(), kTaskRecMessage);
  EXPECT_EQ(r.TaskServerId, 1);
  EXPECT_EQ(r.TaskNumber, 10);
  EXPECT_EQ(r.ItemServerId, 2);
  EXPECT_EQ(r.ItemNumber, 20);
  EXPECT_EQ(r.Subject, W("Тема"));
  EXPECT_EQ(r.Xml, xml);
  // Kind 0 without a task id is a new task.
  ASSERT_EQ(ReadTaskRecord(BuildTaskRecord(0, 0, "s", 0, 0, 0, "x"), r), TTaskRecordRead::Ok);
  EXPECT_EQ(r.Kind(), kTaskRecNewTask);
  // The delete record carries the task id at 8 and 12 and ends there.
  const std::string del = BuildTaskRecord(3, 77, "ignored", 0, 0, kTaskRecDelete, "ignored");
  // The explicit length 16 keeps the zero bytes, at which a plain literal would end. The ids are
  // stored lowest byte first: 0x4d is 77.
  EXPECT_EQ(del, std::string("\x01\x01\x0b\x7c\0\0\0\0\x03\0\0\0\x4d\0\0\0", 16));
  ASSERT_EQ(ReadTaskRecord(del, r), TTaskRecordRead::Ok);
  EXPECT_EQ(r.TaskServerId, 3);
  EXPECT_EQ(r.TaskNumber, 77);
  // A subject sent as UTF-8 with its mark arrives in windows-1251.
  std::string utf8 = BuildTaskRecord(1, 10, "\xEF\xBB\xBF\xD0\xA2", 0, 0, 0, "");
  ASSERT_EQ(ReadTaskRecord(utf8, r), TTaskRecordRead::Ok);
  EXPECT_EQ(r.Subject, W("Т"));

  struct Row {
    const char* name;
    std::string bytes;
    TTaskRecordRead result;
  };
  // The rows cut at the edges: 35 bytes is one short of the fixed part, and 15 one short of a
  // delete record. The length ff ff ff 7f is the largest signed 32-bit value, so the check must
  // not overflow when it adds it to a position. A different third byte is still accepted.
  const Row rows[] = {
      {"three bytes", std::string("\x01\x01\x0b", 3), TTaskRecordRead::Short},
      {"read marks", std::string("\x01\x01\x0b\x1b\x09", 5), TTaskRecordRead::Other},
      {"a comment kind", std::string("\x01\x01\x00\x7b", 4), TTaskRecordRead::Other},
      {"delete cut short", del.substr(0, 15), TTaskRecordRead::Short},
      {"fixed part cut short", rec.substr(0, 35), TTaskRecordRead::Short},
      {"XML cut short", rec.substr(0, rec.size() - 1), TTaskRecordRead::Short},
      {"subject length past the end", rec.substr(0, 36) + std::string("\xff\xff\xff\x7f", 4), TTaskRecordRead::Short},
      {"dispatch daemon's marker", std::string("\x01\x01\x6f", 3) + rec.substr(3), TTaskRecordRead::Ok},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ReadTaskRecord(row.bytes, r), row.result);
  }
}

}  // namespace

namespace {

// Message rows, item rules and item counts of one task in a fresh file.
TEST(TaskRecords, HistoryRowsItemRulesAndCounts)
{
  uitest::App();
  char tmpl[] = "/tmp/kyv-taskrows-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  {
    TADOSimpleBridge db(folder + "/task.dat");
    db.ScriptResource = "SQL_TASK";
    ASSERT_TRUE(db.Connect()) << db.LastError();
    // The task's own row, into which the recount at the end writes its two totals.
    db.ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID) VALUES (1, 10)");
    // Reads one message back as its first six columns joined by bars, followed by the text taken
    // from its XML, or none when the row is missing. One string then checks the whole row.
    const auto row = [&](int n) {
      TBridgeSelect q(&db);
      q.Open("SELECT MSG_TASK_NUMID, MSG_SENDER_ID, MSG_DATE_CREATED, MSG_PAR_NAME, MSG_PAR_STATUS, "
             "MSG_PAR_EXECUTORID, MSG_XML FROM HISTORY WHERE MSG_NUMID=?",
             {n});
      if (q.Eof()) return std::string("none");
      std::string out;
      for (int i = 0; i < 6; ++i) out += q.FieldAsString(i) + "|";
      return out + TaskXmlMessageText(q.FieldAsString(6));
    };
    TXMLTaskMsg root;
    root.SetString(kTxmlMessageText, "root");
    // The message id equals the task id, which marks the root. It names no item, so status and
    // executor are stored as 0.
    EXPECT_TRUE(WriteHistoryRow(db, 1, 10, 1, 10, kTaskRecNewTask, root, root.XMLContent(), 1001, 5000));
    EXPECT_EQ(row(10), "10|1001|5000||0|0|root");
    TXMLTaskMsg item;
    // Ids 0 and 0 mean the message being written, whose own id isn't in the XML.
    item.AddItemName(0, 0, "1.");
    item.AddItemExecutor(0, 0, 1003);
    item.SetString(kTxmlMessageText, "an item");
    // The name and executor are copied from the XML into columns of their own, and the status
    // becomes 100 without being given.
    EXPECT_TRUE(WriteHistoryRow(db, 1, 11, 1, 10, kTaskRecMessage, item, item.XMLContent(), 1002, 5100));
    EXPECT_EQ(row(11), "10|1002|5100|1.|100|1003|an item");
    EXPECT_FALSE(WriteHistoryRow(db, 1, 11, 1, 10, kTaskRecMessage, item, item.XMLContent(), 1002, 5100))
        << "the same message twice";
    // The root replaced: its row takes the new sender, time and text.
    TXMLTaskMsg again;
    again.SetString(kTxmlMessageText, "root 2");
    // Message 99 only carries the replacement: it overwrites row 10 and gets no row of its own, as
    // the two checks show.
    EXPECT_TRUE(WriteHistoryRow(db, 1, 99, 1, 10, kTaskRecRootReplaced, again, again.XMLContent(), 1004, 5200));
    EXPECT_EQ(row(10), "10|1004|5200||0|0|root 2");
    EXPECT_EQ(row(99), "none");

    // A periodic rule for item 1:11 of a template.
    TXMLTaskMsg rule;
    rule.SetBool(kTxmlPeriodTaskAllow, true);
    rule.SetString(kTxmlPeriodTaskParams, "active_type=1;");
    TPostMsgRecord rec;
    rec.TaskServerId = 1;
    rec.TaskNumber = 10;
    rec.ItemServerId = 1;
    rec.ItemNumber = 11;
    rec.Xml = rule.XMLContent();
    // Item 11 turns into a template with status 70. The rule is stored as message 12 with status
    // 71, and its task column holds 11: it hangs on the item, not on the task.
    EXPECT_TRUE(ApplyItemRule(db, 1, 12, rec, rule, 1001, 1700000000));
    // The first 18 characters reach just to the end of the status, so the rest of the row is left
    // unchecked.
    EXPECT_EQ(row(11).substr(0, 18), "10|1002|5100|1.|70");
    EXPECT_EQ(row(12), "11|1001|1700000000||71|0|");

    int total = -1, done = -1;
    RecountItems(db, 1, 10, total, done);
    EXPECT_EQ(total, 0) << "an item of a template does not count";
    // Status 200 makes item 11 an ordinary, finished item, while the one inserted next has 100 and
    // is open: two in total, one done.
    db.ExecSQL("UPDATE HISTORY SET MSG_PAR_STATUS=200 WHERE MSG_NUMID=11");
    db.ExecSQL("INSERT INTO HISTORY (MSG_SERID, MSG_NUMID, MSG_TASK_SERID, MSG_TASK_NUMID, MSG_PAR_STATUS) "
               "VALUES (1, 13, 1, 10, 100)");
    RecountItems(db, 1, 10, total, done);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(done, 1);
    TBridgeSelect q(&db);
    // The totals are returned to the caller and also stored with the task, and both must agree.
    q.Open("SELECT TASK_PARCOUNT, TASK_DONEPARCOUNT FROM TASKS");
    EXPECT_EQ(q.FieldAsInteger(0), 2);
    EXPECT_EQ(q.FieldAsInteger(1), 1);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

namespace {

// An automatic item from the template item "5." of a task whose items are
// named "5." and "5.6.": "5.7.", with its executor, its dates expanded and
// the closed task reopened.
TEST(TaskRecords, AutomaticItem)
{
  uitest::App();
  char tmpl[] = "/tmp/kyv-taskauto-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  {
    TADOSimpleBridge db(folder + "/task.dat");
    db.ScriptResource = "SQL_TASK";
    ASSERT_TRUE(db.Connect()) << db.LastError();
    // State 3 is closed, so that reopening by the automatic item has something to change.
    db.ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID, TASK_STATE) VALUES (1, 10, 3)");
    TXMLTaskMsg tpl;
    tpl.AddItemName(0, 0, "5.");
    tpl.SetString(kTxmlMessageText, W("Отчёт за [месяц-1] к [число+3]"));
    TXMLTaskMsg other;
    other.AddItemName(0, 0, "5.6.");
    // No columns are named, so the values depend on the column order of HISTORY. Status 70 marks
    // the row as a template, and 1003 is the executor the new item must take over.
    db.ExecSQL("INSERT INTO HISTORY VALUES (1, 11, 1, 10, 1002, 0, ?, '5.', 70, 0, 0, 1003)", {tpl.XMLContent()});
    db.ExecSQL("INSERT INTO HISTORY VALUES (1, 12, 1, 10, 1002, 0, ?, '5.6.', 100, 0, 0, 0)", {other.XMLContent()});
    TPostMsgRecord rec;
    rec.TaskServerId = 1;
    rec.TaskNumber = 10;
    rec.ItemServerId = 1;
    rec.ItemNumber = 11;
    // The subject and the state are filled with values that must not survive: the call rewrites
    // the record in place, clears the subject and builds new XML from the template.
    rec.Subject = "kept?";
    rec.Xml = "<state>9</state>";
    // 15 March 2026, 10:00 local wall time.
    ASSERT_TRUE(BuildAutomaticItem(db, rec, DateTimeToUnix(EncodeDate(2026, 3, 15) + 10.0 / 24)));
    EXPECT_EQ(rec.Subject, "");
    TXMLTaskMsg made;
    made.SetXMLContent(rec.Xml);
    // The prefix is the template's own name 5., and the highest number under it is the 6 of 5.6.
    EXPECT_EQ(made.FirstItemName(), "5.7.");
    EXPECT_EQ(made.FirstItemExecutor(), 1003);
    // The argument -1 can't be mistaken for a state, so 0 shows that the XML really sets the task
    // to open.
    EXPECT_EQ(made.GetState(-1), 0);
    // March minus one month is February, and day 15 plus 3 is 18.
    EXPECT_EQ(made.GetString(kTxmlMessageText), W("Отчёт за февраль к 18"));
    // Stored, it is the task's new item.
    ASSERT_TRUE(WriteHistoryRow(db, 1, 13, 1, 10, kTaskRecAutoItem, made, rec.Xml, 1002, 0));
    EXPECT_EQ(NextItemName(db, "5.", 1, 10), "5.8.");

    // Each copy differs from the good record in one number, first the item and then the task, so
    // each refusal has a single cause.
    TPostMsgRecord missing = rec;
    missing.ItemNumber = 99;
    EXPECT_FALSE(BuildAutomaticItem(db, missing, 0));
    missing = rec;
    missing.TaskNumber = 99;
    EXPECT_FALSE(BuildAutomaticItem(db, missing, 0));
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
