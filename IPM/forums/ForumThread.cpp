/*
 * Turns the jobs of a batch into TForumItem values and feeds them to the loader on the worker
 * thread, inside one update of the history database. RunBatches calls RunBatch for the work.
 * DoBatchDone then saves the highest numbers the loader gathered, lets OnBatch read what the batch
 * changed and clears both for the next one. The two steps share the loader without a lock here, so
 * they must not overlap.
 */
#include "IPM/forums/ForumThread.h"

#include "SDK/ADOSimpleBridge.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "session/Jobs.h"

TForumThread::TForumThread(TForumStore& store, int userId, TMsgsIDStorage* ids)
    : TProgressThread(nullptr, nullptr), FStore(store), FIds(ids), FLoader(store, userId)
{
  FLoader.OnMessage = [this](const std::string& line) { AddMessage(line); };
  FLoader.Terminated = [this] { return Terminated(); };
}

TForumThread::~TForumThread()
{
  // The wait has to end before the members go, because the worker uses FLoader until it returns.
  // An exception is held here, since one leaving a destructor ends the program.
  Stop();
  try {
    WaitFor();
  } catch (const std::exception&) {
  }
}

void TForumThread::Execute() { RunBatches([this] { RunBatch(); }, "loader BoardThread Error "); }

void TForumThread::RunBatch()
{
  const int count = static_cast<int>(Results().size());
  if (count == 0) return;
  StartTiming();
  TADOSimpleBridge* bridge = FStore.Bridge();
  if (bridge) bridge->BeginUpdate();
  int done = 0;
  for (std::unique_ptr<TObject>& object : Results()) {
    // A stop leaves the loop, not the method, so EndUpdate below still closes the update for the
    // items already applied.
    if (Terminated()) break;
    TForumItem item;
    if (auto* info = dynamic_cast<TCustomShortMsgInfo*>(object.get())) {
      item.Source = TForumItem::Answer;
      item.ServerId = info->ServerId;
      item.Number = info->MsgNumber;
      item.SenderId = static_cast<int>(info->Id);
      item.TypeCode = info->TypeCode;
      item.Time = info->Time;
      item.TimeAlive = info->TimeAlive;
      item.Text = std::move(info->Text);
    } else if (auto* rip = dynamic_cast<TRIPMJob*>(object.get())) {
      item.Source = TForumItem::Pushed;
      item.ServerId = rip->ServerId;
      item.Number = rip->MsgNumber;
      item.SenderId = static_cast<int>(rip->Id);
      item.TypeCode = rip->TypeCode;
      item.Time = rip->Time;
      item.TimeAlive = rip->TimeAlive;
      item.Text = std::move(rip->Text);
    } else if (auto* sent = dynamic_cast<TSIPMJob*>(object.get())) {
      item.Source = TForumItem::Sent;
      item.ServerId = sent->ServerId;
      item.Number = sent->MsgNumber;
      item.TypeCode = sent->TypeCode;
      item.Time = sent->Time;
      item.TimeAlive = sent->TimeAlive;
      item.Text = sent->Text;
    } else {
      // An object of another type stays in the batch and is not counted.
      continue;
    }
    FLoader.ApplyItem(item);
    ++FItemsApplied;
    object.reset();
    ++done;
  }
  AddMessage(Format(W("Обработано %d сообщений форума за %s."), done, ElapsedText()));
  if (bridge && !bridge->EndUpdate()) AddMessage("forum batch rolled back: " + bridge->LastError());
}

void TForumThread::DoBatchDone()
{
  if (FIds && TADOSimpleBridge::IsConnected(FIds->Bridge())) FIds->SaveMaxCounts(FLoader.HighestNumbers());
  FLoader.HighestNumbers().Clear();
  if (OnBatch) OnBatch(FLoader);
  FLoader.ClearBatch();
  ++FBatchesDone;
  TProgressThread::DoBatchDone();
}
