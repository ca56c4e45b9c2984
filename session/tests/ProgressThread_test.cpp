/*
 * Checks a job worker in two ways: some tests run its thread and wait for batches, others leave it
 * unstarted and inspect queue, results, timing and progress from the test thread. In the threaded
 * tests AddJob feeds the queue, WaitForJobs decides when a batch is due, and the worker's loop
 * passes it to the test through a vector guarded by a mutex. Ownership moves with the jobs, from
 * queue to results to test. Logs and event targets are bound by address, so they have to outlive
 * the workers and jobs that call them.
 */
#include "session/ProgressThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"

namespace {

using namespace std::chrono_literals;

// A worker whose loop hands every batch to the test.
class TBatchWorker : public TProgressThread {
public:
    TBatchWorker() : TProgressThread(nullptr, nullptr) {}
    // The thread has to end inside this body: Execute uses the mutex, the condition variable and
    // the batch vector, which are destroyed right after it. Started() covers workers that never
    // ran.
    ~TBatchWorker() override
    {
        Stop();
        if (Started()) WaitFor();
    }
    void SetBatchWait(uint32_t ms) { FBatchWaitMs = ms; }

    // Waits up to ten seconds for `n` batches.
    bool WaitBatches(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return batches_.size() >= n; });
    }
    // Hands the batches and the ownership of their jobs to the caller. The move leaves the vector
    // empty, so a later WaitBatches counts from zero.
    std::vector<std::vector<std::unique_ptr<TObject>>> TakeBatches()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(batches_);
    }

protected:
    void Execute() override
    {
        while (WaitForJobs()) {
            // A wake left over from the last job of a batch taken already
            // gives an empty round; only batches with content count.
            if (Results().empty()) continue;
            std::vector<std::unique_ptr<TObject>> batch;
            // The swap leaves Results() empty for the next round; without it the emptiness test
            // would let old jobs through again.
            batch.swap(Results());
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(std::move(batch));
            cv_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<std::unique_ptr<TObject>>> batches_;
};

TRIPMJob* Received(uint32_t number)
{
    auto* job = new TRIPMJob;
    job->MsgNumber = number;
    return job;
}

// An object of another type gives 0xFFFFFFFF, which matches no number used here, so a wrong type
// fails the comparison instead of crashing the test.
uint32_t NumberOf(const TObject* o)
{
    const auto* job = dynamic_cast<const TOnlineJob*>(o);
    return job ? job->MsgNumber : 0xFFFFFFFFu;
}

// The ten jobs arrive over about 900 ms, so the worker's unchanged batching wait has to bridge the
// gaps. Had it closed after three jobs, the first batch would hold 3 instead of 10.
TEST(ProgressThread, ReceivedJobsArrivingInABurstAreOneBatch)
{
    TBatchWorker worker;
    worker.Start();
    for (uint32_t i = 1; i <= 10; ++i) {
        worker.AddJob(Received(i));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(worker.WaitBatches(1));
    auto batches = worker.TakeBatches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(NumberOf(batches[0][i].get()), i + 1);
    EXPECT_EQ(worker.QueueLength(), 0);
}

TEST(ProgressThread, WhatEndsTheBatchingWait)
{
    struct Row {
        const char* name;
        int received;  // received-message jobs added one by one
        bool sent;     // then one sent-message job
        bool group;    // or the received jobs come as one group
        // Catches a batch closed too soon: if the wait ended at the 50th message, the size would
        // be 50 and not 100.
        size_t batch;
    };
    const Row rows[] = {
        {"the 100th received message", 100, false, false, 100},
        {"a sent-message job alone", 0, true, false, 1},
        {"a group of received messages", 5, false, true, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TBatchWorker worker;
        // Far longer than the test waits: only the rule can end the wait.
        worker.SetBatchWait(60000);
        worker.Start();
        TGroupOfJobs group;
        for (int i = 1; i <= r.received; ++i) {
            if (r.group)
                group.AddJob(Received(static_cast<uint32_t>(i)));
            else
                worker.AddJob(Received(static_cast<uint32_t>(i)));
        }
        if (r.group) worker.AddJob(&group);
        if (r.sent) worker.AddJob(new TSIPMJob(1, 2, 3, 0x0105, "x", 0));
        ASSERT_TRUE(worker.WaitBatches(1));
        auto batches = worker.TakeBatches();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].size(), r.batch);
        if (r.received > 0) {
            EXPECT_EQ(NumberOf(batches[0].front().get()), 1u);
            EXPECT_EQ(NumberOf(batches[0].back().get()), static_cast<uint32_t>(r.received));
        }
        EXPECT_EQ(group.JobCount(), 0);
    }
}

struct TFreedLog : TObject {
    std::vector<TIdJob*> freed;
    void Freed(TIdJob* Job) { freed.push_back(Job); }
};

TEST(ProgressThread, AGroupQueuesItsErrorFreeJobs)
{
    struct Row {
        const char* name;
        int ok;
        int failed;
        // Received jobs still counted after the group is added. Three queued sent-message jobs
        // bring the count from 2 to 0, while a group with nothing to queue leaves it at 2.
        int received_after;
    };
    const Row rows[] = {
        {"three error-free and one failed", 3, 1, 0},
        {"only failed members", 0, 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The declaration order matters: the worker is destroyed first, at the end of the inner
        // block, then the group with its failed jobs, and last the log that their OnDestroy events
        // point to.
        TFreedLog log;
        TGroupOfJobs group;
        {
            TBatchWorker worker;  // never started: the queue is looked at directly
            for (uint32_t i = 0; i < 2; ++i) {
                TRIPMJob* job = Received(100 + i);
                job->OnDestroy = TJobEvent(&log, &TFreedLog::Freed);
                worker.AddJob(job);
            }
            EXPECT_EQ(worker.ReceivedCount(), 2);
            for (int i = 0; i < r.ok + r.failed; ++i) {
                auto* job = new TSIPMJob(static_cast<uint32_t>(i), 0, 1, 1, "", 0);
                job->OnDestroy = TJobEvent(&log, &TFreedLog::Freed);
                if (i >= r.ok) job->SetUserError(kJobErrTimeout);
                group.AddJob(job);
            }
            EXPECT_EQ(worker.AddJob(&group), 2 + r.ok);
            EXPECT_EQ(worker.QueueLength(), 2 + r.ok);
            EXPECT_EQ(worker.AddedCount(), 2 + r.ok);
            EXPECT_EQ(worker.ReceivedCount(), r.received_after);
            EXPECT_EQ(group.JobCount(), r.failed);
            for (int i = 0; i < group.JobCount(); ++i) EXPECT_TRUE(group.GetJob(i)->HasError());
        }
        // In the first row this is 5, not 6: the failed job still belongs to the group, which
        // outlives this check.
        EXPECT_EQ(log.freed.size(), static_cast<size_t>(2 + r.ok)) << "the worker frees what it still queued";
    }
}

TEST(ProgressThread, ProcessJobSplitsRequestsAndKeepsMessages)
{
    TFreedLog log;
    TBatchWorker worker;
    auto* request = new TCustomShortMsgJob(C_GETINFOT, "");
    for (uint32_t n : {7u, 8u}) {
        std::string rec;
        // The first word is the length of what follows it: six more words make 24 bytes and "hi"
        // adds 2. The third word is the number read back as MsgNumber.
        for (uint32_t w : {24u + 2u, 1u, n, 5001u, 0x0105u, 0u, 0u}) kyv_put_u32(rec, w);
        request->AddAnswerBlock(rec + "hi");
    }
    auto* sent = new TSIPMJob(1, 2, 3, 0x0105, "x", 0);
    auto* received = Received(9);
    auto* other = new TJob;
    for (TIdJob* job : std::initializer_list<TIdJob*>{request, sent, received, other})
        job->OnDestroy = TJobEvent(&log, &TFreedLog::Freed);

    // The worker is not started, so ProcessJob fills Results() on this thread without a race. The
    // request becomes one object per answer block and is freed, the two messages pass through as
    // they are, and the plain job is freed without a result.
    worker.ProcessJob(request);
    worker.ProcessJob(sent);
    worker.ProcessJob(received);
    worker.ProcessJob(other);
    auto& results = worker.Results();
    ASSERT_EQ(results.size(), 4u);
    auto* first = dynamic_cast<TCustomShortMsgInfo*>(results[0].get());
    auto* second = dynamic_cast<TCustomShortMsgInfo*>(results[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->MsgNumber, 7u);
    EXPECT_EQ(second->MsgNumber, 8u);
    EXPECT_EQ(second->Text, "hi");
    EXPECT_EQ(results[2].get(), sent);
    EXPECT_EQ(results[3].get(), received);
    ASSERT_EQ(log.freed.size(), 2u);
    EXPECT_EQ(log.freed[0], request);
    EXPECT_EQ(log.freed[1], other);
}

TEST(ProgressThread, ElapsedTextUsesTheTickClock)
{
    int64_t now = 5000;
    // The lambda refers to the local now, so the clock has to be put back before this function
    // returns. The row checks use EXPECT, which lets the loop run on to that call even after a
    // mismatch.
    SetClockForTests([&now] { return now; }, nullptr);
    struct Row {
        int64_t elapsed;
        const char* text;
    };
    // Milliseconds are split into seconds and a three-digit rest: 1234 gives 1 and 234, 1 is
    // padded to 001, and 61000 stays 61 seconds with no minutes.
    const Row rows[] = {{0, "0,000 сек"}, {1, "0,001 сек"}, {1234, "1,234 сек"}, {61000, "61,000 сек"}};
    TBatchWorker worker;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        now = 5000;
        worker.StartTiming();
        now += r.elapsed;
        EXPECT_EQ(worker.ElapsedText(), W(r.text));
    }
    SetClockForTests(nullptr, nullptr);
}

struct TSink : TProgressReportSink {
    std::vector<std::string> calls;
    void Start(const std::string& Caption, int Total) override { calls.push_back("start " + Caption + " " + std::to_string(Total)); }
    void SetPosition(int Percent) override { calls.push_back("pos " + std::to_string(Percent)); }
    void Reset() override { calls.push_back("reset"); }
};

struct TEvents : TObject {
    std::vector<std::string> seen;
    void Begin(TObject*, int Total) { seen.push_back("begin " + std::to_string(Total)); }
    void Progress(TObject*, int Position) { seen.push_back("progress " + std::to_string(Position)); }
    void Done(TObject*) { seen.push_back("done"); }
    void Messages(TThread*, TStringList* Lines) { seen.push_back("lines " + std::to_string(Lines->Count())); }
};

TEST(ProgressThread, ProgressAndBatchDone)
{
    TSink sink;
    TEvents events;
    class TReporting : public TProgressThread {
    public:
        explicit TReporting(TProgressReportSink* s) : TProgressThread(nullptr, s) {}

    protected:
        void Execute() override {}
    } worker(&sink);
    worker.OnBegin = TProgressCountEvent(&events, &TEvents::Begin);
    worker.OnProgress = TProgressCountEvent(&events, &TEvents::Progress);
    worker.OnDone = TNotifyEvent(&events, &TEvents::Done);
    worker.OnMessages = TThreadMessagesEvent(&events, &TEvents::Messages);

    EXPECT_FALSE(worker.IsBusy());
    worker.SetProgress(5);  // no stage yet: the display is left alone
    worker.BeginProgress("load", 3, 5);
    EXPECT_TRUE(worker.IsBusy());
    EXPECT_EQ(worker.State(), 5);
    worker.SetProgress(2);
    worker.AddMessage("a");
    worker.AddMessage("b");
    worker.DoBatchDone();
    worker.DoBatchDone();  // nothing left to flush
    // Position 2 of 3 is 66.67 percent and is reported rounded, as 67. The early SetProgress(5)
    // leaves no entry, and both DoBatchDone calls reset the display.
    const std::vector<std::string> sink_calls{"start load 3", "pos 67", "reset", "reset"};
    // The progress event fires even before a stage exists, hence the leading 5. The first
    // DoBatchDone passes on the two messages together after done; the second sends done alone.
    const std::vector<std::string> event_calls{"progress 5", "begin 3", "progress 2", "done", "lines 2", "done"};
    EXPECT_EQ(sink.calls, sink_calls);
    EXPECT_EQ(events.seen, event_calls);
}

}  // namespace
