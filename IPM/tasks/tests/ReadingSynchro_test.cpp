// Task read marks: the record's reading and writing, the pending and known
// marks with their rows, marks from the user's other installations, and the
// worker and the GUI thread using the marks at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitPath.h"
#include "platform/core/datetime.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// Covers read marks on two levels: the byte record that carries them, and TReadingSynchro, which
// holds them in memory and in TASK_READ_I. Each fixture test has its own database in a new
// temporary folder, makes rows by SQL or MarkRead, and compares the object's counts with the
// table. Rows added by SQL are seen only after another Load. TRI_STATUS 1 is a mark still to be
// sent, 0 a known one, and NULL also loads as known. No client is set, so Flush sends nothing.
std::string Rec(std::initializer_list<int> bytes)
{
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(TaskReadRecord, WriteAndRead)
{
  // 300 and -1 do not fit the one-byte server id. The mark for 255 has the largest id and time
  // that fit, and a number with four different bytes, so a wrong byte order would show when it is
  // read back.
  const std::vector<TTaskReadMark> marks = {{1, 10, 1700000000}, {300, 5, 7}, {255, 0x01020304, 0xFFFFFFFF}, {-1, 1, 1}};
  std::vector<TTaskReadMark> written;
  const std::string record = BuildReadMarkRecord(marks, &written);
  // Server ids beyond one byte are not written.
  ASSERT_EQ(written.size(), 2u);
  // Five header bytes, the last being the entry size 9, then one byte of server id, four of number
  // and four of time, low byte first: 5 + 18 = 23 bytes for two marks.
  EXPECT_EQ(record.size(), 5u + 2 * 9);
  EXPECT_EQ(record.substr(0, 10), Rec({1, 1, 11, 27, 9, 1, 10, 0, 0, 0}));
  std::vector<TTaskReadMark> read;
  ASSERT_TRUE(ParseReadMarkRecord(record, read));
  EXPECT_EQ(read, written);

  struct Row {
    const char* name;
    std::string record;
    bool ok;
    std::vector<TTaskReadMark> marks;
  };
  const std::string entry = Rec({2, 7, 0, 0, 0, 100, 0, 0, 0});
  // The fifth byte is the step from entry to entry: with 11, two extra bytes are skipped each
  // time. An entry counts once its first nine bytes are there, so the last one with a single extra
  // byte is taken, while one of eight bytes is dropped without failing the record. A step below
  // nine fails it.
  const Row rows[] = {
      {"empty", "", false, {}},
      {"header only", Rec({1, 1, 11, 27, 9}), true, {}},
      {"byte 0 is 2", Rec({2, 1, 11, 27, 9}) + entry, false, {}},
      {"byte 0 is 0", Rec({0, 1, 11, 27, 9}) + entry, true, {{2, 7, 100}}},
      {"another kind", Rec({1, 1, 11, 26, 9}) + entry, false, {}},
      {"entry size 8", Rec({1, 1, 11, 27, 8}) + entry, false, {}},
      {"a short entry at the end", Rec({1, 1, 11, 27, 9}) + entry + entry.substr(0, 8), true, {{2, 7, 100}}},
      {"longer entries", Rec({1, 1, 11, 27, 11}) + entry + "xy" + entry + "z", true, {{2, 7, 100}, {2, 7, 100}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<TTaskReadMark> got;
    EXPECT_EQ(ParseReadMarkRecord(r.record, got), r.ok);
    EXPECT_EQ(got, r.marks);
  }
}

class ReadingSynchroTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    // Local time is UTC here, so modification times and marks compare as
    // they are.
    SetTimeZoneBiasSourceForTests([] { return 0; });
    char tmpl[] = "/tmp/kyv-taskread-XXXXXX";
    Folder = mkdtemp(tmpl);
    Db = std::make_unique<TADOSimpleBridge>(Folder + "/task.dat");
    Db->ScriptResource = "SQL_TASK";
    ASSERT_TRUE(Db->Connect()) << Db->LastError();
    // Load reads through the bridge, so the bridge is set first.
    R.SetBridge(Db.get());
    R.SetUserId(1001);
    R.Load();
    // Marks are timed from the real clock because messages older than the age threshold count as
    // read without a mark; fixed old times would pass that way.
    Now = static_cast<uint32_t>(LocalDateTimeToUnix(::Now()));
  }
  void TearDown() override
  {
    // The synchro is a member and outlives the database object reset next, so it has to let go of
    // it first. The folder goes last, after the database is closed.
    R.SetBridge(nullptr);
    Db.reset();
    SetTimeZoneBiasSourceForTests(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  // TRI_STATUS and TRI_DATE of the task's row; -2 when there is none.
  std::pair<int, int64_t> Row(int s, int n)
  {
    TBridgeSelect q(Db.get());
    q.Open("SELECT TRI_STATUS, TRI_DATE FROM TASK_READ_I WHERE TRI_SERID=? AND TRI_NUMID=?", {s, n});
    if (q.Eof()) return {-2, 0};
    // An empty text means a NULL status, given as -1 so that it is not mistaken for status 0.
    return {q.FieldAsString(0).empty() ? -1 : q.FieldAsInteger(0), q.FieldAsInt64(1)};
  }
  int Rows()
  {
    TBridgeSelect q(Db.get());
    q.Open("SELECT COUNT(*) FROM TASK_READ_I");
    return q.FieldAsInteger(0);
  }
  void AddTask(int s, int n, bool isNew, int64_t modified)
  {
    Db->ExecSQL("INSERT INTO TASKS (TASK_SERID, TASK_NUMID, TASK_IS_NEW, TASK_DATE_MODIFY) VALUES (?, ?, ?, ?)",
                {s, n, isNew ? 1 : 0, modified});
  }
  int IsNew(int s, int n)
  {
    TBridgeSelect q(Db.get());
    q.Open("SELECT TASK_IS_NEW FROM TASKS WHERE TASK_SERID=? AND TASK_NUMID=?", {s, n});
    return q.FieldAsInteger(0);
  }

  std::string Folder;
  std::unique_ptr<TADOSimpleBridge> Db;
  TReadingSynchro R;
  uint32_t Now = 0;
};

TEST_F(ReadingSynchroTest, OwnMarksArePendingRowsAndSurviveALoad)
{
  EXPECT_FALSE(R.TimerEnabled());
  R.MarkRead(1, 10, Now - 50);
  // A task has one mark, found by server id and number. Repeating it keeps one row, an older time
  // is ignored, and a newer one moves the date.
  R.MarkRead(1, 10, Now - 50);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Row(1, 10), std::make_pair(1, int64_t{Now - 50}));
  R.MarkRead(1, 10, Now - 60);  // older: nothing changes
  EXPECT_EQ(Row(1, 10).second, Now - 50);
  R.MarkRead(1, 10, Now);
  EXPECT_EQ(Row(1, 10).second, Now);
  EXPECT_EQ(R.PendingCount(), 1);
  EXPECT_TRUE(R.TimerEnabled());
  // Offline: the send waits, the timer stays on.
  R.Flush();
  EXPECT_EQ(R.PendingCount(), 1);
  EXPECT_TRUE(R.TimerEnabled());

  // A second object on the same database sees only what was written to the table, as after a
  // restart.
  TReadingSynchro again;
  again.SetBridge(Db.get());
  again.Load();
  EXPECT_EQ(again.PendingCount(), 1);
  EXPECT_EQ(again.KnownCount(), 0);
  EXPECT_TRUE(again.TimerEnabled());
  again.ClearMark(1, 10);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(again.TimerEnabled());
  again.SetBridge(nullptr);
}

TEST_F(ReadingSynchroTest, MarksOfOtherInstallations)
{
  AddTask(1, 10, true, Now - 100);   // changed before the mark
  AddTask(1, 11, true, Now);         // changed after the mark
  AddTask(1, 12, false, Now - 100);  // already read here
  // An older known mark for task 11, there to show that the incoming mark removes it rather than
  // leaving it beside a task that stays new.
  Db->ExecSQL("INSERT INTO TASK_READ_I VALUES (1, 11, NULL, ?)", {int64_t{Now - 500}});
  R.Load();
  EXPECT_EQ(R.KnownCount(), 1);
  std::vector<std::pair<int, int>> told;
  R.OnTaskRead = [&](int s, int n) { told.push_back({s, n}); };
  const std::string record = BuildReadMarkRecord({{1, 10, Now - 10}, {1, 11, Now - 10}, {1, 12, Now - 10},
                                                  {1, 99, Now - 10}},
                                                 nullptr);
  // Only the user's own installations send read marks.
  EXPECT_FALSE(R.ApplyReadMarkRecord(1002, record));
  EXPECT_EQ(R.IncomingCount(), 0);
  ASSERT_TRUE(R.ApplyReadMarkRecord(1001, record));
  // The record is only collected at first; the rows and TASK_IS_NEW change in ApplyIncoming.
  EXPECT_EQ(R.IncomingCount(), 4);
  R.ApplyIncoming();
  EXPECT_EQ(R.IncomingCount(), 0);
  EXPECT_EQ(IsNew(1, 10), 0);
  EXPECT_EQ(IsNew(1, 11), 1) << "changed after the mark: still new";
  // Only task 10 goes from new to read. Task 11 stays new, 12 was read before and 99 has no row in
  // TASKS, so none of them is reported.
  EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 10}}));
  EXPECT_EQ(Row(1, 10), std::make_pair(0, int64_t{Now - 10}));
  EXPECT_EQ(Row(1, 11).first, -2) << "its older mark went too";
  EXPECT_EQ(Row(1, 12).first, 0);
  EXPECT_EQ(Row(1, 99).first, 0) << "a task not here yet keeps the mark";
  EXPECT_TRUE(R.IsRead(1, 99, Now - 10));
  EXPECT_FALSE(R.IsRead(1, 11, Now - 10));
}

TEST_F(ReadingSynchroTest, IsReadByAgeAndByKnownMark)
{
  Db->ExecSQL("INSERT INTO TASK_READ_I VALUES (1, 10, 0, ?)", {int64_t{Now - 100}});
  R.Load();
  EXPECT_TRUE(R.IsRead(1, 10, Now - 100));
  EXPECT_TRUE(R.IsRead(1, 10, Now - 200));
  EXPECT_TRUE(R.IsRead(5, 5, static_cast<uint32_t>(R.AgeThreshold() - 1))) << "older than 360 days";
  EXPECT_FALSE(R.IsRead(5, 5, Now));
  // A later message: the mark is outdated and goes.
  EXPECT_FALSE(R.IsRead(1, 10, Now - 99));
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(R.KnownCount(), 0);
}

// The worker holds the database for its batch and asks for marks while the
// GUI thread records reading: neither waits for the other forever.
TEST_F(ReadingSynchroTest, WorkerAndGuiThreadTogether)
{
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int batch = 0; batch < 20; ++batch) {
      Db->BeginUpdate();
      for (int i = 0; i < 50; ++i) {
        R.IsRead(2, i, Now);
        // Server id 3 is never marked by the other thread, and the marks for server 2 are no older
        // than the Now asked for above. The worker thus removes none of them, and the final counts
        // do not depend on timing.
        if (i % 7 == 0) R.ClearMark(3, i);
      }
      Db->EndUpdate();
    }
    done = true;
  });
  // 200 calls over 50 tasks: each is marked four times with a later time, which leaves 50 rows.
  for (int i = 0; i < 200; ++i) R.MarkRead(2, i % 50, Now + static_cast<uint32_t>(i));
  // The flag is polled up to a deadline before the join, since joining a stuck worker would never
  // return.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done.load());
  worker.join();
  EXPECT_EQ(R.PendingCount(), 50);
  EXPECT_EQ(Rows(), 50);
}

}  // namespace
