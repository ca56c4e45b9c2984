// The task exchange against the real kyvd on a private MariaDB: a task that
// 1001 sends reaches 1002 pushed while online, and a later message of the
// task is fetched when 1002 comes online again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/TaskHistory.h"
#include "IPM/tasks/TaskItemCommands.h"
#include "IPM/tasks/TaskSending.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "IPM/tasks/TaskThread.h"
#include "IPM/tasks/core/TaskXml.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKey[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kUserRights = 1 | 4;

// Opens a new query on every call, so a wait condition that polls it sees rows written since the
// last look; -1 means that the query gave no row.
int64_t Count(TADOSimpleBridge& b, const std::string& sql)
{
  TBridgeSelect q(&b);
  q.Open(sql);
  return q.Eof() ? -1 : q.FieldAsInt64(0);
}

// The completion of one send.
struct TSendWait : TObject {
  // done and ok are kept apart because a failed job completes too: tests wait for done and then
  // judge by ok.
  bool done = false, ok = false;
  int server = 0, number = 0;
  void Done(TIdJob* j)
  {
    done = true;
    ok = !j->HasError();
    // Only an online job carries the server and message number given to the record; for another
    // kind both stay 0.
    if (auto* o = dynamic_cast<TOnlineJob*>(j)) {
      server = static_cast<int>(o->ServerId);
      number = static_cast<int>(o->MsgNumber);
    }
  }
};

// C is the installation of user 1002, on a data folder of its own. User 1001 has only a session
// and no task engine, so what C holds has come through the server.
class TaskExchangeE2ETest : public kyvsession::TSessionE2EFixture {
 protected:
  void SetUp() override
  {
    kyvtest::KyvdFixture::SetUp();
    for (uint32_t u : {1001u, 1002u}) AddUser(u, kPass, kUserRights);
    Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (1001, 101, 65535), (1002, 101, 65535)");
    StartServer();
    char tmpl[] = "/tmp/kyv-taskex-e2e-XXXXXX";
    folder_ = mkdtemp(tmpl);
    C.DataFolder = folder_ + "/";
    C.SetUserId(1002);
    ASSERT_TRUE(C.TryOpenDB());
    C.LoadAllTasks();
  }
  void TearDown() override
  {
    // The program frees its task engine before the session.
    C.StopExchange();
    sessions_.clear();
    std::error_code ec;
    // The error code overload keeps a leftover file from throwing out of the teardown.
    std::filesystem::remove_all(folder_, ec);
    kyvtest::KyvdFixture::TearDown();
  }
  TOnlineClient* Online(uint32_t user) { return OnlineSession(user, kPass, kKey); }
  // Sends one record to 1002 and pumps events until it completes. Each call overwrites sentServer_
  // and sentNumber_, so a test that needs the numbers of an earlier message must copy them first.
  bool Send(TOnlineClient* s, int taskServer, int taskNumber, const std::string& text, const std::string& item = "")
  {
    TXMLTaskMsg x;
    x.SetString(kTxmlMessageText, text);
    if (!item.empty()) {
      // The sending window counts the task's items (done "/" total).
      x.AddItemName(0, 0, item);
      x.SetString(kTxmlParLog, "0/1");
    }
    // Number 0 starts a new task, and only then are the customer and the executor named; a later
    // message leaves them out and so changes neither.
    if (taskNumber == 0) {
      x.SetInt(kTxmlCustomerId, 1001);
      x.SetInt(kTxmlExecutorId, 1002);
    }
    TSendWait w;
    auto* job = new TSIPMJob(0, 0, 1002, kTaskMsgTypeCode,
                             BuildTaskRecord(taskServer, taskNumber, "", 0, 0, 0, x.XMLContent()), 0x7FFFFFFF,
                             TJobEvent(&w, &TSendWait::Done));
    s->AddJob(job);
    // The result of the wait needs no check of its own: after a timeout ok is still false, so Send
    // reports failure just as for a job with an error.
    PumpEventsUntil([&] { return w.done; }, 30000);
    sentServer_ = w.server;
    sentNumber_ = w.number;
    return w.ok;
  }

  void Offline(TOnlineClient* session) { DropSession(session); }

  // Text for failure messages. It is streamed into assertions, which evaluate it only when they
  // fail, so a passing run doesn't pay for the queries.
  std::string Dump()
  {
    std::string out;
    for (const char* t : {"SELECT serverid, msgno, kyvid, id, type, isnew FROM ipm", "SELECT serverid, msgno, type, kyvid, flag, timerecv FROM infomsg",
                          "SELECT * FROM ipm_pending"}) {
      out += std::string(t) + ":\n";
      for (const auto& row : Rows(t)) {
        for (const auto& v : row) out += v + " ";
        out += "\n";
      }
    }
    std::string packed;
    out += "kept numbers: " + std::to_string(C.MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgGroup), packed)) +
           "/" + std::to_string(C.MsgsIDStorage().ReadLastIDs(static_cast<int>(kTaskMsgTypeCode), packed)) + "\n";
    return out;
  }

  std::string folder_;
  TControlTasks C;
  int sentServer_ = 0, sentNumber_ = 0;
};

TEST_F(TaskExchangeE2ETest, PushedWhileOnlineFetchedAfterwards)
{
  TOnlineClient* sender = Online(1001);
  TOnlineClient* receiver = Online(1002);
  {
    // The scope ends the exchange before Offline drops the session it is attached to.
    TTaskExchange ex(C);
    ex.Attach(receiver);
    // Waiting for the first synchronisation to finish makes sure that the task sent next arrives
    // by push and isn't picked up by the initial fetch.
    ASSERT_TRUE(PumpEventsUntil([&] { return ex.IsDone(); }, 30000)) << Log();
    ASSERT_TRUE(Send(sender, 0, 0, "new task")) << Log();
    ASSERT_TRUE(PumpEventsUntil([&] { return C.AllTasks().Count() == 1; }, 30000)) << Log();
    const TTaskMsg* t = C.AllTasks().Item(0);
    EXPECT_EQ(t->ServerId, sentServer_);
    EXPECT_EQ(t->Number, sentNumber_);
    EXPECT_TRUE(t->IsNew);
    EXPECT_EQ(t->ExecutorId, 1002);
  }
  // The loaded tasks belong to C, not to the exchange, so they can still be read after the scope
  // above has closed.
  const int taskServer = C.AllTasks().Item(0)->ServerId, taskNumber = C.AllTasks().Item(0)->Number;
  // 1002 goes offline: the message waits on the server, and comes when
  // 1002 logs in again.
  Offline(receiver);
  // Carries the numbers of the existing task, so it must be added to that task: two HISTORY rows
  // in the end but still one TASKS row.
  ASSERT_TRUE(Send(sender, taskServer, taskNumber, "while away")) << Log();
  TTaskExchange ex(C);
  // A new login needs a new exchange; the fetch of what was missed starts from this attachment.
  ex.Attach(Online(1002));
  ASSERT_TRUE(PumpEventsUntil([&] { return Count(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY") == 2; }, 30000))
      << Log() << Dump();
  EXPECT_EQ(Count(*C.Bridge(), "SELECT COUNT(*) FROM TASKS"), 1);
}

// Both records pushed to the first installation, new; read there; the
// second installation (its own data folder, logging in after the first
// went offline) fetches the task and the read mark and shows it not new.
TEST_F(TaskExchangeE2ETest, ReadOnTheFirstInstallationNotNewOnTheSecond)
{
  TOnlineClient* sender = Online(1001);
  TOnlineClient* first = Online(1002);
  // Started through the controller, not as a separate exchange, because the read marks below are
  // sent through the controller's own synchroniser.
  C.StartExchange(first);
  ASSERT_TRUE(PumpEventsUntil([&] { return C.SyncDone(); }, 30000)) << Log();
  ASSERT_TRUE(Send(sender, 0, 0, "new task")) << Log();
  // Copied now, since the next Send replaces both members with the numbers of the second message.
  const int taskServer = sentServer_, taskNumber = sentNumber_;
  ASSERT_TRUE(Send(sender, taskServer, taskNumber, "with an item", "1. the figures")) << Log();
  const int itemNumber = sentNumber_;
  // The rows are written on the worker; the loaded task follows when the
  // GUI thread takes the batch over.
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        const TTaskMsg* t = C.AllTasks().Find(taskServer, taskNumber);
        return t && t->ItemCount == 1 && Count(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY") == 2;
      },
      30000))
      << Log() << Dump() << "loaded " << C.AllTasks().Count() << " rows "
      << Count(*C.Bridge(), "SELECT COUNT(*) FROM TASKS") << " items "
      << Count(*C.Bridge(), "SELECT MAX(TASK_PARCOUNT) FROM TASKS");
  TTaskMsg* task = C.AllTasks().Find(taskServer, taskNumber);
  EXPECT_TRUE(task->IsNew);
  EXPECT_EQ(Count(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_PAR_NAME='1. the figures' AND MSG_NUMID=" +
                                   std::to_string(itemNumber)),
            1);

  // Read on the first installation: the flag and the mark, sent at once.
  ASSERT_TRUE(C.SetTaskIsNew(*task, false, false));
  // One second past the present puts the mark after the two messages just sent, even if they were
  // stored within the same second.
  C.ReadingSynchro().MarkRead(taskServer, taskNumber, static_cast<uint32_t>(time(nullptr)) + 1);
  C.ReadingSynchro().Flush();
  // The mark must have left before the exchange is stopped; otherwise the second installation
  // would have nothing to fetch and the task would stay new there.
  ASSERT_TRUE(PumpEventsUntil([&] { return C.ReadingSynchro().PendingCount() == 0; }, 30000)) << Log();
  C.StopExchange();
  Offline(first);

  char tmpl[] = "/tmp/kyv-taskex-second-XXXXXX";
  const std::string second = mkdtemp(tmpl);
  {
    // The scope closes the second installation's database before its folder is removed.
    TControlTasks other;
    other.DataFolder = second + "/";
    other.SetUserId(1002);
    ASSERT_TRUE(other.TryOpenDB());
    other.StartExchange(Online(1002));
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return other.SyncDone() && other.AllTasks().Find(taskServer, taskNumber) != nullptr &&
                     Count(*other.Bridge(), "SELECT COUNT(*) FROM HISTORY") == 2; },
        30000))
        << Log();
    // A wait of its own, because the task can arrive first, still new, and the read mark be
    // applied to it only afterwards.
    ASSERT_TRUE(PumpEventsUntil([&] { return !other.AllTasks().Find(taskServer, taskNumber)->IsNew; }, 30000))
        << "the mark of the first installation";
    // The flag has to reach the file as well as the loaded task, or the task would be new again at
    // the next start.
    EXPECT_EQ(Count(*other.Bridge(), "SELECT TASK_IS_NEW FROM TASKS"), 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(second, ec);
}

// 1002, the customer of a task 1001 made for him, deletes it: the delete
// record goes through kyvd, and its completion applies it here.
TEST_F(TaskExchangeE2ETest, AnOwnDeleteIsSentAndAppliedWhenItCompletes)
{
  TOnlineClient* sender = Online(1001);
  TOnlineClient* receiver = Online(1002);
  C.StartExchange(receiver);
  ASSERT_TRUE(PumpEventsUntil([&] { return C.SyncDone(); }, 30000)) << Log();
  TXMLTaskMsg x;
  x.SetString(kTxmlMessageText, "for myself");
  // Send would name 1001 as customer, so the record is built by hand here: being the customer is
  // what gives 1002 the right to delete.
  x.SetInt(kTxmlCustomerId, 1002);
  x.SetInt(kTxmlExecutorId, 1002);
  TSendWait w;
  sender->AddJob(new TSIPMJob(0, 0, 1002, kTaskMsgTypeCode, BuildTaskRecord(0, 0, "", 0, 0, 0, x.XMLContent()),
                              0x7FFFFFFF, TJobEvent(&w, &TSendWait::Done)));
  ASSERT_TRUE(PumpEventsUntil([&] { return w.done; }, 30000));
  ASSERT_TRUE(w.ok) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return C.AllTasks().Find(w.server, w.number) != nullptr; }, 30000)) << Log();
  std::string error;
  // Success means only that the delete record was accepted for sending; the task goes when the job
  // completes, which is why a wait follows.
  ASSERT_TRUE(C.RequestDeleteTask(*C.AllTasks().Find(w.server, w.number), error)) << error;
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        // The loaded task stays in the list, marked as deleted, while its rows leave the database,
        // so Find is still expected to return it.
        const TTaskMsg* t = C.AllTasks().Find(w.server, w.number);
        return t && t->State == kTaskStateDeleted && Count(*C.Bridge(), "SELECT COUNT(*) FROM TASKS") == 0;
      },
      30000))
      << Log() << Dump();
  EXPECT_EQ(Count(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY"), 0);
}

// The conversation window's road: the executor's message with two typed
// items goes as one group through the controller's session; the window
// hears of it by message 1123 with the has-text mark, the message carries
// the acknowledgement and the items reach the database.
TEST_F(TaskExchangeE2ETest, AWindowSendsAMessageWithItemsAsOneGroup)
{
  TOnlineClient* sender = Online(1001);
  TOnlineClient* receiver = Online(1002);
  C.StartExchange(receiver);
  ASSERT_TRUE(PumpEventsUntil([&] { return C.SyncDone(); }, 30000)) << Log();
  ASSERT_TRUE(Send(sender, 0, 0, "new task")) << Log();
  ASSERT_TRUE(PumpEventsUntil([&] { return C.AllTasks().Find(sentServer_, sentNumber_) != nullptr; }, 30000)) << Log();

  TTaskView view;
  // A copy, which doesn't follow later changes to the loaded task; it is taken afresh below before
  // the item command.
  view.Task = *C.AllTasks().Find(sentServer_, sentNumber_);
  view.UserId = 1002;
  ASSERT_EQ(view.Task.Stage, 80);
  int told = 0;
  // failed starts as true, so a handler that never ran can't pass for a successful send.
  bool failed = true, withText = false;
  // The handler takes the job from WParam and a failure from a nonzero LParam, and returns the
  // message's own number as its acknowledgement. It writes to locals captured by reference, so the
  // window must be gone before they are.
  const HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg != kTaskJobDoneMsg) return;
    auto* job = reinterpret_cast<TIdJob*>(m.WParam);
    ++told;
    failed = m.LParam != 0;
    withText = (job->StarterTag & kJobTagHasText) != 0;
    m.Result = kTaskJobDoneMsg;
  });
  TXMLTaskMsg msg;
  msg.SetString(kTxmlMessageText, "two points");
  const TParsArr items = {{"1.", "first"}, {"2.", "second"}};
  TTaskSendOptions options;
  // Only a pointer to the local list is passed, so items must stay alive and unchanged while the
  // message is being sent.
  options.Items = &items;
  options.Label = kJobLabelTypedItems;
  options.StarterWnd = wnd;
  std::string error;
  ASSERT_EQ(SendTaskMessage(&C, view, msg, error, options), 0) << error;
  ASSERT_TRUE(PumpEventsUntil([&] { return told > 0; }, 30000)) << Log();
  EXPECT_FALSE(failed);
  EXPECT_TRUE(withText);
  // The window is told when the sending completes, but the items return to C through the exchange,
  // so their arrival needs a separate wait. The stage moves from 80 to 90 with them.
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        const TTaskMsg* t = C.AllTasks().Find(sentServer_, sentNumber_);
        return t && t->ItemCount == 2 && t->Stage == 90;
      },
      30000))
      << Log() << Dump();
  // Both items begin with status 100, each in a HISTORY row of its own.
  EXPECT_EQ(Count(*C.Bridge(), "SELECT COUNT(*) FROM HISTORY WHERE MSG_PAR_STATUS=100 AND MSG_PAR_NAME IN ('1.', '2.')"), 2);
  EXPECT_EQ(told, 1);  // the group tells its window once

  // Item 1 done from its history entry: the task moves to 150 (1/2).
  TTaskHistory history(TTaskSummaryNames{}, 1002);
  // The item command works on a history entry, not on the task, so the rows just received are
  // loaded and item 1 is looked up by its name.
  history.Load(*C.Bridge(), *C.AllTasks().Find(sentServer_, sentNumber_));
  const TTaskOneMsg* first = history.Entries().FindByName("1.");
  ASSERT_NE(first, nullptr);
  view.Task = *C.AllTasks().Find(sentServer_, sentNumber_);
  // The rights and the item counts are filled in by hand, because nothing here derives them from
  // the task; without them the view would not describe an executor with 0 of 2 items done.
  view.Rights = kRightExecutor | kRightExecutorRights;
  view.ItemTotal = view.Task.ItemCount;
  view.ItemDone = view.Task.DoneItemCount;
  // Any question the command asks is answered with Yes, so it can go on to produce a message to
  // send.
  const TTaskAction done = ItemCommand(view, TItemCommand::Done, *first, history.Entries(),
                                       [](const std::string&, TAskButtons) { return TAnswer::Yes; }, {});
  ASSERT_EQ(done.Kind, TTaskAction::Send);
  // New options without items or label, but with the same window, so told goes on counting: the
  // second completion makes it 2, this time without the has-text mark.
  TTaskSendOptions plain;
  plain.StarterWnd = wnd;
  ASSERT_EQ(SendTaskMessage(&C, view, done.Msg, error, plain), 0) << error;
  ASSERT_TRUE(PumpEventsUntil(
      [&] {
        const TTaskMsg* t = C.AllTasks().Find(sentServer_, sentNumber_);
        return t && t->Stage == 150 && t->DoneItemCount == 1;
      },
      30000))
      << Log() << Dump();
  EXPECT_EQ(told, 2);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(withText);
  // Released only after both completions have been received, and while the locals its handler
  // refers to still exist.
  DeallocateHWnd(wnd);
}

}  // namespace
