// The forums page offscreen over a history database holding 50,000
// notices of one forum (threads of five, Cyrillic texts): the page made
// active and its first rows read and painted; then a burst of 99 pushed
// notices applied by the forum loader and shown by the page without a
// reload. Each figure is printed beside its goal.
//
//   forum_bench <source tree>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumLoader.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ForumStore.h"
#include "IPM/forums/ui/FrameViewBoard.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/MsgsIDStorage.h"
#include "controls/ExVSTree.h"
#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"

namespace {

constexpr int kNotices = 50000;
// The first notice of each five opens the thread and the other four are replies, which makes
// 10,000 threads.
constexpr int kThread = 5;
constexpr int kBurst = 99;
constexpr int kForum = 5;
// Given both to the forum's catalogue element and to the pushed items' type code, so that the two
// agree.
constexpr int kMsgType = 120;
constexpr double kFirstRowsGoalMs = 200;
constexpr double kBurstGoalMs = 100;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Only prints the verdict: the program still returns 0 when a figure is over its goal.
void Line(const char* what, double value, double goal)
{
  printf("forums %s=%.1f goal=<=%.0f %s\n", what, value, goal, value <= goal ? "ok" : "over");
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: forum_bench <source tree>\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  Application->Initialize();
  Application->SetShowExceptionDialogs(false);
  SetSqlResourceFolder(std::string(argv[1]) + "/res/sql/");
  std::string folder = "/tmp/forum_bench_XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so folder holds the real name from here on.
  if (!mkdtemp(folder.data())) return 1;
  {
    TADOSimpleBridge db(folder + "/history.mdb");
    db.ScriptResource = "SQL_HISTORY";
    if (!db.Connect()) {
      fprintf(stderr, "forum_bench: %s\n", db.LastError().c_str());
      return 1;
    }
    TMsgsIDStorage ids;
    ids.SetBridge(&db);
    TBaseCatalogClient catalogs;
    auto* forums = dynamic_cast<TCatalogForums*>(catalogs.GetOrCreateCatalog(9));
    forums->AddElement(kForum, W("Объявления"), 0, "<msg_type>" + std::to_string(kMsgType) + "</msg_type>");
    TForumController controller;
    controller.SetCatalog(forums);
    controller.SetDatabase(&db, &ids, 1000, true);
    TForumStore& store = *controller.Store();

    // Sixty days back. At one notice a minute, 50,000 of them span about 35 days, so the newest
    // stored one is still some 25 days old.
    const int64_t start = static_cast<int64_t>(time(nullptr)) - 60 * 86400;
    db.BeginUpdate();
    for (int i = 0; i < kNotices; ++i) {
      TStoredNotice n;
      n.ServerId = 1;
      n.Number = static_cast<uint32_t>(i + 1);
      n.DateBeg = n.DateMod = start + i * 60;
      n.SenderId = 1001 + i % 40;
      n.ForumId = kForum;
      // The number of the thread's first notice. For i = 7 the notice is number 8, its root is 7 -
      // 2 + 1 = 6 and its parent is 7: each reply answers the one just before it, so a thread is a
      // chain and not a fan.
      const uint32_t root = static_cast<uint32_t>(i - i % kThread + 1);
      if (i % kThread) {
        n.ParentServerId = n.RootServerId = 1;
        n.ParentNumber = n.Number - 1;
        n.RootNumber = root;
      } else {
        n.Subject = W("Тема обсуждения ") + std::to_string(i / kThread);
      }
      n.Body = W("Добрый день! Объявление номер ") + std::to_string(i) + W(", подробности в [b]приложении[/b].");
      n.Unread = i % 7 == 0;
      n.IncrementId = i + 1;
      store.InsertNotice(n);
    }
    db.EndUpdate();

    TForm* window = new TForm(nullptr);
    window->SetBounds(0, 0, 1000, 600);
    auto* page = new TFrameViewBoard(window, &controller);
    page->SetParent(window);
    page->SetAlign(alClient);
    page->Setup(nullptr, nullptr);
    window->Show();
    // The window's own showing is finished before the clock starts.
    app.processEvents();
    auto t0 = std::chrono::steady_clock::now();
    page->SetActive(true);
    // grab renders the page before it returns, so the time covers painting as well as reading the
    // rows.
    QImage rows = page->Widget()->grab().toImage();
    const double firstRowsMs = Ms(std::chrono::steady_clock::now() - t0);
    (void)rows;
    const int listed = static_cast<int>(page->VTree->RootNodeCount());

    // 99 notices pushed by the server: applied in one batch, then shown.
    TForumLoader loader(store, 1000);
    t0 = std::chrono::steady_clock::now();
    {
      // One transaction under the database lock, as the forum worker's batch.
      db.BeginUpdate();
      for (int i = 0; i < kBurst; ++i) {
        TForumNotice n;
        n.ForumId = kForum;
        n.Subject = W("Срочно ") + std::to_string(i);
        n.Body = W("Новое объявление из пачки");
        std::string record;
        // Building the record lies inside the timed stretch, so its cost is part of
        // burst_store_ms.
        BuildNoticeRecord(n, record);
        TForumItem item;
        item.Source = TForumItem::Pushed;
        // The stored notices are numbered from 1 under server 1. Another server id keeps the
        // burst's numbers 1 to 99 from meeting theirs.
        item.ServerId = 2;
        item.Number = static_cast<uint32_t>(i + 1);
        item.SenderId = 1001;
        item.TypeCode = ForumNoticeTypeCode(kMsgType);
        // start lies 60 days back, so 61 days put the burst a day ahead of the present, later than
        // every stored notice.
        item.Time = start + 61 * 86400 + i;
        item.Text = record;
        loader.ApplyItem(item);
      }
      db.EndUpdate();
    }
    const auto applied = std::chrono::steady_clock::now();
    // Recount, listing and painting run one after another with a time stamp between them, so the
    // four parts printed below add up to the burst's whole time.
    controller.RecountUnread();
    const auto counted = std::chrono::steady_clock::now();
    if (controller.OnBatch) controller.OnBatch(loader);
    const auto listed_at = std::chrono::steady_clock::now();
    QImage shown = page->Widget()->grab().toImage();
    const auto painted = std::chrono::steady_clock::now();
    const double burstMs = Ms(painted - t0);
    (void)shown;
    // Has to be read before the window is deleted, since the tree belongs to the page in it.
    const int after = static_cast<int>(page->VTree->RootNodeCount());
    // The page was given a pointer to the controller, so it goes while the controller is still
    // alive.
    delete window;

    Line("page_first_rows_50000_ms", firstRowsMs, kFirstRowsGoalMs);
    Line("burst_99_applied_shown_ms", burstMs, kBurstGoalMs);
    // Where the burst's time goes.
    printf("forums burst_store_ms=%.1f burst_recount_ms=%.1f burst_list_ms=%.1f burst_paint_ms=%.1f\n",
           Ms(applied - t0), Ms(counted - applied), Ms(listed_at - counted), Ms(painted - listed_at));
    printf("forums page_rows=%d after_burst=%d\n", listed, after);
    // The controller and the id storage let go of db before the end of the block destroys it. Only
    // then is the folder with the database file removed.
    controller.SetDatabase(nullptr, nullptr, 0, false);
    ids.SetBridge(nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
