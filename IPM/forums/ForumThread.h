#pragma once
// The forum worker: applies the forum items the session hands over (fetch
// answers, pushed messages, the user's own confirmed sends) batch by batch
// on its own thread under one hold of the history database's lock, then
// hands each batch to the GUI thread (the highest numbers saved, the page
// and the counts refreshed through OnBatch).

#include <atomic>
#include <functional>
#include <memory>

#include "IPM/forums/ForumLoader.h"
#include "session/ProgressThread.h"

class TMsgsIDStorage;

class TForumThread : public TProgressThread {
 public:
  // Not started (Start it). The store's database must stay open and the
  // store outlive the thread; `ids` (may be null) keeps the highest numbers.
  TForumThread(TForumStore& store, int userId, TMsgsIDStorage* ids);
  ~TForumThread() override;

  TForumLoader& Loader() { return FLoader; }
  int BatchesDone() const { return FBatchesDone.load(); }
  // Items handed to the loader so far.
  int ItemsApplied() const { return FItemsApplied.load(); }
  // GUI thread, after every batch, before the batch's changes are
  // forgotten: (the loader with what the batch changed).
  std::function<void(TForumLoader&)> OnBatch;

 protected:
  void Execute() override;
  void DoBatchDone() override;

 private:
  void RunBatch();

  TForumStore& FStore;
  TMsgsIDStorage* FIds;
  TForumLoader FLoader;
  std::atomic<int> FBatchesDone{0};
  std::atomic<int> FItemsApplied{0};
};
