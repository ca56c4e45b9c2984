#pragma once
// TProgressThread: the base of the background workers that apply server
// messages to the local databases (catalogue receiver, user requests,
// forums, tasks).
//
// Other threads hand it protocol jobs (AddJob). It keeps them in a locked
// queue, wakes up, waits a little longer while a burst of incoming messages
// is still arriving, and moves the whole batch through ProcessJob into the
// result list. Subclasses supply Execute: a loop of WaitForJobs, applying
// the result list on the worker thread, and Synchronize(DoBatchDone) to
// hand the outcome to the GUI thread.
//
// A subclass whose Execute uses its own members must stop and wait for the
// thread in its own destructor (Stop(); WaitFor();), because by the time
// this base destructor waits, the subclass's members are gone.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/core/sync.h"
#include "platform/core/thread.h"

class TIdJob;
class TBaseCatalogClient;  // the catalogue model (catalogue unit); not owned

// Where a worker shows how far it got: the progress display of the window
// it works for (implemented by the GUI layer). Called on the GUI thread.
class TProgressReportSink {
public:
    virtual ~TProgressReportSink() = default;
    // A new stage: its caption and number of steps.
    virtual void Start(const std::string& Caption, int Total) = 0;
    // Percent done of the current stage.
    virtual void SetPosition(int Percent) = 0;
    // Nothing is going on any more.
    virtual void Reset() = 0;
};

// Worker states.
constexpr uint8_t kProgressIdle = 0;
constexpr uint8_t kProgressWaiting = 1;
constexpr uint8_t kProgressProcessing = 3;

// The (sender, lines) event of collected log lines.
using TThreadMessagesEvent = TEvent<TThread*, TStringList*>;
using TProgressCountEvent = TEvent<TObject*, int>;

class TProgressThread : public TThread {
public:
    // Incoming messages that end the batching wait at once.
    static constexpr int kBatchLimit = 100;
    // The batching wait: a burst ends when no message came for this long.
    static constexpr uint32_t kBatchWaitMs = 600;

    // Not started (Start it when ready). Neither argument is owned; both
    // may be nullptr.
    TProgressThread(TBaseCatalogClient* ACatalog, TProgressReportSink* AProgress);
    // Stops the thread when not yet terminated, waits for it and frees the
    // jobs still queued.
    ~TProgressThread() override;

    // Queues a job (taking it over) and wakes the worker; any thread.
    // A TGroupOfJobs is not queued: its error-free members move into the
    // queue and the group, with its failed members, stays the caller's.
    // Answers the queue length afterwards.
    int AddJob(TIdJob* Job);

    // Worker thread: waits for jobs and moves the batch through ProcessJob.
    // False when the thread was terminated.
    bool WaitForJobs();

    // Runs with the queue locked: a TCustomShortMsgJob becomes its records
    // in the result list and is freed; a TRIPMJob or TSIPMJob goes to the
    // result list itself; any other job is freed. Must not wait for the GUI
    // thread.
    virtual void ProcessJob(TIdJob* Job);
    // GUI thread (through Synchronize): resets the progress display, fires
    // OnDone, then FlushMessages. Subclasses extend it.
    virtual void DoBatchDone();

    // GUI thread: hands the collected lines to OnMessages, then clears them.
    void FlushMessages();
    // Collects a line for the log; worker thread.
    void AddMessage(const std::string& Line);
    // Starts a progress stage (GUI thread): total, state (when not 0), the
    // display's stage, OnBegin.
    void BeginProgress(const std::string& Caption, int Total, uint8_t AState);
    // GUI thread: the display's percent (position / total), OnProgress.
    void SetProgress(int Position);
    bool IsBusy() const { return FState.load() > kProgressWaiting; }
    void StartTiming();
    // Seconds since StartTiming: "1,234 сек" (the Russian decimal comma).
    std::string ElapsedText() const;
    void Wake();
    // Marks the thread terminated and wakes it; failures are ignored.
    void Stop();

    uint8_t State() const { return FState.load(); }
    bool Running() const { return FRunning.load(); }
    int QueueLength() const;
    int ReceivedCount() const;
    int AddedCount() const;
    TBaseCatalogClient* Catalog() const { return FCatalog; }
    TProgressReportSink* Progress() const { return FProgress; }
    // The batch taken by the last WaitForJobs: records (TCustomShortMsgInfo)
    // and kept jobs, in queue order. The subclass applies and clears it.
    std::vector<std::unique_ptr<TObject>>& Results() { return FResults; }

    TThreadMessagesEvent OnMessages;
    TNotifyEvent OnDone;
    TProgressCountEvent OnBegin;
    TProgressCountEvent OnProgress;

protected:
    void DoTerminate() override;
    // The worker loop of a batch applier, until terminated: waits for a
    // batch, runs RunBatch on it (an exception is logged as ErrorPrefix and
    // its text), empties the results and, unless terminated, runs
    // DoBatchDone on the GUI thread.
    void RunBatches(const std::function<void()>& RunBatch, const std::string& ErrorPrefix);
    // The batching wait in ms; a test may lengthen it.
    uint32_t FBatchWaitMs = kBatchWaitMs;
    std::atomic<uint8_t> FState{kProgressIdle};

private:
    TSimpleEvent FWake{false, false};      // auto-reset
    mutable TCriticalSection FQueueLock;   // the queue and both counters
    std::deque<TIdJob*> FQueue;            // owned
    uint64_t FStartTick = 0;
    std::atomic<bool> FRunning{true};
    std::vector<std::unique_ptr<TObject>> FResults;
    int FReceivedCount = 0;                // TRIPMJobs since the last batch
    int FAddedCount = 0;                   // jobs since the worker last waited
    TBaseCatalogClient* FCatalog;
    int FStageTotal = 0;
    TProgressReportSink* FProgress;
    TStringList FMessages;
};
