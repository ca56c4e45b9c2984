// Benchmark of the task engine's data layer on a fresh task database made
// from its creation script in a temporary folder:
//
//   task_bench [--tasks N] [--messages N]
//
// Figures, one line each on standard output:
//   - task XML texts written and read back per second (a realistic message:
//     header, participants, dates, stage, an item and a message text);
//   - tasks loaded per second from TASKS into the controller's list;
//   - read-mark records decoded per second (99 marks each).
// Progress and errors go to standard error. The exit status is 0 only when
// every figure was measured and every task written was loaded back.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "bench/bench_args.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double Seconds(bench_clock::time_point since)
{
  return std::chrono::duration<double>(bench_clock::now() - since).count();
}

std::string SampleXml(int i)
{
  TXMLTaskMsg m;
  m.SetInt(kTxmlPriority, 1 + i % 3);
  m.SetInt(kTxmlCustomerId, 1001);
  m.SetInt(kTxmlExecutorId, 1002 + i % 5);
  m.SetInt(kTxmlNewStatus, 100 + i % 100);
  m.SetInt64(kTxmlDateEnd, 1700000000 + i);
  m.SetString(kTxmlSpectators, "2:1001;2:1003;2:1004");
  m.AddItemName(0, 0, "1. item <" + std::to_string(i) + ">");
  m.SetString(kTxmlMessageText, "[b]Report[/b] for the quarter & the year, message " + std::to_string(i));
  return m.XMLContent();
}

}  // namespace

int main(int argc, char** argv)
{
  int tasks = 50000;
  int messages = 100000;
  const int parsed = bench::parse_int_options(argc, argv, "task_bench", "task_bench [--tasks N] [--messages N]\n",
                                              {{"--tasks", 1, 10000000, &tasks}, {"--messages", 1, 10000000, &messages}});
  if (parsed >= 0) return parsed;
  // The creation script from the source tree this program was built from.
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");

  // Task XML round trips.
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(SampleXml(i));
  auto start = bench_clock::now();
  size_t bytes = 0;
  for (int i = 0; i < messages; ++i) {
    TXMLTaskMsg m;
    m.SetXMLContent(texts[static_cast<size_t>(i % 100)]);
    bytes += m.XMLContent().size();
  }
  const double xmlRate = messages / Seconds(start);
  std::printf("task XML read and written: %.0f messages/s (%zu bytes)\n", xmlRate, bytes);

  // Tasks loaded.
  char tmpl[] = "/tmp/kyv-task-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "task_bench: no temporary folder\n");
    return 1;
  }
  const std::string folder = std::string(tmpl) + "/";
  int loaded = 0;
  double loadRate = 0;
  {
    TControlTasks control;
    control.DataFolder = folder;
    control.SetUserId(1001);
    if (!control.TryOpenDB()) {
      std::fprintf(stderr, "task_bench: the task database could not be made\n");
      return 1;
    }
    TADOSimpleBridge& db = *control.Bridge();
    std::fprintf(stderr, "writing %d tasks\n", tasks);
    db.BeginUpdate();
    for (int i = 0; i < tasks; ++i)
      db.ExecSQL("INSERT INTO TASKS VALUES (1, ?, 1, 1, 0, ?, 0, 0, ?, ?, 0, ?, 3, 0, ?, 1001, 1001, ?, 0, ?, 0, 1, "
                 "0, 0, 0, 0)",
                 {i + 1, 1 + i % 3, int64_t{1700000000} + i, int64_t{1700000100} + i, int64_t{1700090000} + i,
                  "Task subject " + std::to_string(i), 1002 + i % 5, 100 + i % 100});
    if (!db.EndUpdate()) {
      std::fprintf(stderr, "task_bench: %s\n", db.LastError().c_str());
      return 1;
    }
    start = bench_clock::now();
    loaded = control.LoadAllTasks();
    loadRate = loaded / Seconds(start);
  }
  std::printf("tasks loaded: %.0f tasks/s (%d tasks)\n", loadRate, loaded);

  // Read-mark records.
  std::vector<TTaskReadMark> marks;
  for (int i = 0; i < 99; ++i) marks.push_back({1, i, 1700000000u + static_cast<uint32_t>(i)});
  const std::string record = BuildReadMarkRecord(marks, nullptr);
  start = bench_clock::now();
  size_t read = 0;
  const int records = messages / 10;
  for (int i = 0; i < records; ++i) {
    std::vector<TTaskReadMark> got;
    ParseReadMarkRecord(record, got);
    read += got.size();
  }
  std::printf("read-mark records decoded: %.0f records/s (%zu marks)\n", records / Seconds(start), read);

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (loaded != tasks) {
    std::fprintf(stderr, "task_bench: %d of %d tasks loaded\n", loaded, tasks);
    return 1;
  }
  return 0;
}
