// Benchmark of the task engine's data layer on a fresh task database made
// from its creation script in a temporary folder:
//
//   task_bench [--tasks N] [--messages N] [--records N]
//
// Figures, one line each on standard output:
//   - task XML texts written and read back per second (a realistic message:
//     header, participants, dates, stage, an item and a message text);
//   - tasks loaded per second from TASKS into the controller's list;
//   - read-mark records decoded per second (99 marks each);
//   - task records applied per second by the worker's step and the GUI
//     thread's hand-over, a mix of new tasks, messages (half with an item),
//     message edits and deletes, in pushed batches of 99 and in fetch
//     answers of 5,000, each beside the goal of 20,000 records/s;
//   - the task list (the work window's tasks page, on Qt's offscreen
//     platform) re-evaluating 10,000 tasks, filters and rows, beside the
//     goal of 200 ms;
//   - the task list's text search over 100,000 task messages, beside the
//     goal of 500 ms.
// Progress and errors go to standard error. The exit status is 0 only when
// every figure was measured and every task written was loaded back.
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/TaskReadRecord.h"
#include "IPM/tasks/core/TaskXml.h"
#include "IPM/tasks/TaskListFilter.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "controls/ExVSTree.h"
#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"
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

constexpr int kUser = 1002;      // the executor, whose database it is
constexpr int kCustomer = 1001;  // sends every record

// The realistic mix, in groups of 20: 3 new tasks, 12 messages (every
// other one with an item and a participant), 3 edits of earlier messages,
// 2 deletes of the oldest open tasks.
std::vector<TTaskRecordIn> MakeMix(int count)
{
  std::vector<TTaskRecordIn> out;
  out.reserve(static_cast<size_t>(count));
  std::vector<int> open;
  std::vector<std::pair<int, int>> sent;  // (task, message)
  size_t oldest = 0;
  for (int i = 0; i < count; ++i) {
    const int number = i + 1;
    const int slot = i % 20;
    TTaskRecordIn in;
    in.ServerId = 1;
    in.Number = number;
    in.SenderId = kCustomer;
    in.Time = 1700000000u + static_cast<uint32_t>(i);
    TXMLTaskMsg x;
    if (slot < 3 || oldest >= open.size()) {
      x.SetInt(kTxmlCustomerId, kCustomer);
      x.SetInt(kTxmlExecutorId, kUser);
      x.SetInt(kTxmlPriority, 1 + i % 3);
      x.SetString(kTxmlMessageText, "Quarterly report, part " + std::to_string(i));
      in.Bytes = BuildTaskRecord(0, 0, "Report " + std::to_string(i), 0, 0, kTaskRecNewTask, x.XMLContent());
      open.push_back(number);
    } else {
      const int task = open[oldest + static_cast<size_t>(i) % (open.size() - oldest)];
      if (slot < 15) {
        x.SetString(kTxmlMessageText, "[b]Progress[/b] on the report, note " + std::to_string(i));
        if (slot % 2) {
          x.AddItemName(0, 0, std::to_string(i) + ". check the figures");
          x.SetString(kTxmlSpectators, "2:1003");
          x.SetInt(kTxmlNewStatus, 100 + i % 90);
        }
        sent.push_back({task, number});
      } else if (slot < 18 && !sent.empty()) {
        const auto& [t, m] = sent[static_cast<size_t>(i) % sent.size()];
        x.SetEditedMessage(1, m, "corrected note " + std::to_string(i));
        in.Bytes = BuildTaskRecord(1, t, "", 0, 0, kTaskRecMessage, x.XMLContent());
        out.push_back(std::move(in));
        continue;
      } else {
        in.Bytes = BuildTaskRecord(1, open[oldest++], "", 0, 0, kTaskRecDelete, "");
        out.push_back(std::move(in));
        continue;
      }
      in.Bytes = BuildTaskRecord(1, task, "", 0, 0, kTaskRecMessage, x.XMLContent());
    }
    out.push_back(std::move(in));
  }
  return out;
}

// Applies the mix in batches of `batchSize` into a new database in
// `folder`: answers records per second, 0 on a failure.
double ApplyRate(const std::string& folder, const std::vector<TTaskRecordIn>& mix, size_t batchSize)
{
  TControlTasks control;
  control.DataFolder = folder;
  control.SetUserId(kUser);
  if (!control.TryOpenDB()) return 0;
  std::unique_ptr<TTaskApplier> applier = control.MakeApplier();
  if (!applier) return 0;
  applier->NowUtc = [] { return int64_t{1700000000}; };
  TTaskBatch batch;
  const auto start = bench_clock::now();
  for (size_t at = 0; at < mix.size(); at += batchSize) {
    const std::vector<TTaskRecordIn> part(mix.begin() + static_cast<long>(at),
                                          mix.begin() + static_cast<long>(std::min(mix.size(), at + batchSize)));
    if (!applier->ApplyBatch(part, batch)) {
      std::fprintf(stderr, "task_bench: a batch of %zu records rolled back\n", part.size());
      return 0;
    }
    control.TaskBatchDone(batch);
  }
  return static_cast<double>(mix.size()) / Seconds(start);
}

}  // namespace

// The task list and its text search over one task database: 10,000 tasks
// of which every fifth needs attention, 100,000 history messages.
bool TaskListFigures(const std::string& folder)
{
  constexpr int kListTasks = 10000;
  constexpr int kListMessages = 100000;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  TControlTasks control;
  control.DataFolder = folder;
  control.SetUserId(kUser);
  if (!control.TryOpenDB()) {
    std::fprintf(stderr, "task_bench: the list's task database could not be made\n");
    return false;
  }
  TADOSimpleBridge& db = *control.Bridge();
  std::fprintf(stderr, "writing %d tasks and %d messages for the list\n", kListTasks, kListMessages);
  const int64_t now = TaskLocalNow();
  db.BeginUpdate();
  for (int i = 0; i < kListTasks; ++i) {
    auto* t = new TTaskMsg;
    t->ServerId = 1;
    t->Number = i + 1;
    t->State = i % 7 == 0 ? kTaskStateClosed : kTaskStateOpen;
    t->Stage = 100 + i % 100;
    t->My = kTaskMyTakesPart;
    t->SenderId = t->CustomerId = kCustomer;
    t->ExecutorId = kUser;
    t->Created = now - 30 * 86400 + i;
    t->Modified = now - i * 60;
    t->DateEnd = i % 5 == 0 ? now - 86400 : now + (i % 9) * 86400;
    t->Subject = "Task subject " + std::to_string(i);
    control.AllTasks().Add(t);
    db.ExecSQL("INSERT INTO TASKS VALUES (1, ?, 1, 1, 0, ?, 0, 0, ?, ?, 0, ?, 3, 0, ?, 1001, 1001, ?, 0, ?, 0, 1, "
               "0, 0, 0, 0)",
               {i + 1, 1, t->Created, t->Modified, t->DateEnd, t->Subject, kUser, t->Stage});
  }
  for (int i = 0; i < kListMessages; ++i) {
    TXMLTaskMsg m;
    m.SetString(kTxmlMessageText, W("[b]Отчёт[/b] за квартал, сообщение ") + std::to_string(i));
    db.ExecSQL("INSERT INTO HISTORY (MSG_SERID, MSG_NUMID, MSG_TASK_SERID, MSG_TASK_NUMID, MSG_SENDER_ID, "
               "MSG_DATE_CREATED, MSG_XML) VALUES (1, ?, 1, ?, 1001, ?, ?)",
               {kListTasks + i + 1, 1 + i % kListTasks, now - i, m.XMLContent()});
  }
  if (!db.EndUpdate()) {
    std::fprintf(stderr, "task_bench: %s\n", db.LastError().c_str());
    return false;
  }

  bool ok = true;
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 1000, 600);
    TFrameViewTasks frame(&form, &control);
    frame.SetParent(&form);
    frame.SetAlign(alClient);
    frame.CreateFilters(nullptr);
    frame.StateFilter()->SetState(kStateClasses);
    form.Show();
    QApplication::processEvents();
    // The first fill, then re-evaluations of every task with the rows there.
    auto start = bench_clock::now();
    frame.ShowTasks();
    const double fillMs = Seconds(start) * 1000;
    double worstMs = 0;
    for (int i = 0; i < 5; ++i) {
      start = bench_clock::now();
      frame.ShowTasks();
      worstMs = std::max(worstMs, Seconds(start) * 1000);
    }
    const int rows = static_cast<int>(frame.Tree->RootNodeCount());
    std::printf("task list filled with %d tasks: %.1f ms; re-evaluated: %.1f ms (goal 200 ms, %s)\n", rows, fillMs,
                worstMs, worstMs < 200 ? "met" : "missed");
    ok = ok && rows == kListTasks;
  }

  // The text search: a text in no message (every message read) and one in
  // every task's messages.
  for (const std::string& text : {W("НИГДЕ НЕТ"), W("КВАРТАЛ, СООБЩЕНИЕ")}) {
    const auto start = bench_clock::now();
    const size_t found = SearchTasksByText(control, text).size();
    const double ms = Seconds(start) * 1000;
    std::printf("task text search over %d messages, %zu tasks found: %.1f ms (goal 500 ms, %s)\n", kListMessages,
                found, ms, ms < 500 ? "met" : "missed");
  }
  ok = ok && SearchTasksByText(control, W("КВАРТАЛ, СООБЩЕНИЕ")).size() == size_t(kListTasks);
  return ok;
}

int main(int argc, char** argv)
{
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int tasks = 50000;
  int messages = 100000;
  int records = 50000;
  const int parsed = bench::parse_int_options(
      argc, argv, "task_bench", "task_bench [--tasks N] [--messages N] [--records N]\n",
      {{"--tasks", 1, 10000000, &tasks}, {"--messages", 1, 10000000, &messages}, {"--records", 20, 10000000, &records}});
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
  std::error_code ec0;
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
  const int markRecords = messages / 10;
  for (int i = 0; i < markRecords; ++i) {
    std::vector<TTaskReadMark> got;
    ParseReadMarkRecord(record, got);
    read += got.size();
  }
  std::printf("read-mark records decoded: %.0f records/s (%zu marks)\n", markRecords / Seconds(start), read);

  // Task records applied.
  const std::vector<TTaskRecordIn> mix = MakeMix(records);
  bool applied = true;
  for (const size_t size : {size_t{99}, size_t{5000}}) {
    const std::string sub = folder + "apply" + std::to_string(size) + "/";
    std::filesystem::create_directories(sub, ec0);
    const double rate = ApplyRate(sub, mix, size);
    applied = applied && rate > 0;
    std::printf("task records applied, batches of %zu: %.0f records/s (goal 20000, %s; %d records)\n", size, rate,
                rate >= 20000 ? "met" : "missed", records);
  }

  const bool listOk = TaskListFigures(folder + "list/");

  std::filesystem::remove_all(folder, ec0);
  if (!applied || !listOk) return 1;
  if (loaded != tasks) {
    std::fprintf(stderr, "task_bench: %d of %d tasks loaded\n", loaded, tasks);
    return 1;
  }
  return 0;
}
