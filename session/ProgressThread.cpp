/*
 * Turns jobs handed over by other threads into batches for one worker. Producers append to a
 * locked queue and set an auto-reset event; the worker sleeps on that event, then drains the queue
 * into FResults under the same lock. FResults and FMessages have no lock: the worker fills them,
 * and the GUI side reads the messages while Synchronize holds the worker still. A pass of
 * RunBatches waits, applies, empties the results and reports, in that order.
 */
#include "session/ProgressThread.h"

#include <cmath>
#include <exception>

#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "session/Jobs.h"

TProgressThread::TProgressThread(TBaseCatalogClient* ACatalog, TProgressReportSink* AProgress)
    : FCatalog(ACatalog), FProgress(AProgress)
{
}

TProgressThread::~TProgressThread()
{
    if (!Terminated()) Stop();
    // Only a started thread can be waited for, and an exception must not leave a destructor.
    if (Started()) {
        try {
            WaitFor();
        } catch (...) {
        }
    }
    TCriticalSectionLock lock(FQueueLock);
    for (TIdJob* job : FQueue) delete job;
    FQueue.clear();
}

int TProgressThread::AddJob(TIdJob* Job)
{
    if (!Job) return QueueLength();
    int length = 0;
    {
        TCriticalSectionLock lock(FQueueLock);
        if (dynamic_cast<TRIPMJob*>(Job)) ++FReceivedCount;
        if (auto* group = dynamic_cast<TGroupOfJobs*>(Job)) {
            std::vector<TIdJob*> moved;
            const int n = group->ExtractUnfailed(moved);
            FQueue.insert(FQueue.end(), moved.begin(), moved.end());
            FAddedCount += n;
            // A count of 0 ends the batching wait. With 5 messages waiting and a group of 3 added,
            // the worker takes all 8 at once.
            if (n > 0) FReceivedCount = 0;
        } else {
            ++FAddedCount;
            FQueue.push_back(Job);
        }
        length = static_cast<int>(FQueue.size());
    }
    Wake();
    return length;
}

bool TProgressThread::WaitForJobs()
{
    // IsBusy turns false only here, so it stays true while a batch is applied and reported.
    FState = kProgressWaiting;
    {
        TCriticalSectionLock lock(FQueueLock);
        FAddedCount = 0;
    }
    // A signal set while the worker is busy is kept, and several merge into one. A job drained
    // just after its signal leaves that signal behind, so the next batch can be empty.
    FWake.WaitFor(INFINITE);
    if (Terminated()) return false;
    // A burst of incoming messages is collected until the batching wait
    // passes without a new one or the limit is reached; any other job
    // arriving alone leaves the count at 0 and goes at once.
    while (!Terminated()) {
        const int received = ReceivedCount();
        if (received < 1 || received >= kBatchLimit) break;
        // Each signal restarts the full wait: messages 500 ms apart keep extending a 600 ms wait
        // until 100 are counted.
        if (FWake.WaitFor(FBatchWaitMs) != wrSignaled) break;
    }
    if (Terminated()) return false;
    FState = kProgressProcessing;
    TCriticalSectionLock lock(FQueueLock);
    FReceivedCount = 0;
    while (!FQueue.empty()) {
        TIdJob* job = FQueue.front();
        // The job leaves the queue before ProcessJob takes ownership, so an exception there cannot
        // lead to a second delete.
        FQueue.pop_front();
        ProcessJob(job);
    }
    return true;
}

void TProgressThread::ProcessJob(TIdJob* Job)
{
    std::unique_ptr<TIdJob> owned(Job);
    if (auto* request = dynamic_cast<TCustomShortMsgJob*>(Job)) {
        request->ParseRecords(FResults);
        return;  // freed here
    }
    if (dynamic_cast<TRIPMJob*>(Job) || dynamic_cast<TSIPMJob*>(Job)) FResults.push_back(std::move(owned));
}

void TProgressThread::DoBatchDone()
{
    if (FProgress) FProgress->Reset();
    OnDone(static_cast<TObject*>(this));
    FlushMessages();
}

void TProgressThread::FlushMessages()
{
    if (FMessages.Count() == 0) return;
    OnMessages(static_cast<TThread*>(this), &FMessages);
    FMessages.Clear();
}

void TProgressThread::AddMessage(const std::string& Line)
{
    FMessages.Add(Line);
}

void TProgressThread::BeginProgress(const std::string& Caption, int Total, uint8_t AState)
{
    FStageTotal = Total;
    if (AState != 0) FState = AState;
    if (FProgress) FProgress->Start(Caption, Total);
    OnBegin(static_cast<TObject*>(this), Total);
}

void TProgressThread::SetProgress(int Position)
{
    // The test also prevents a division by zero. Step 2 of 3 shows as 67 percent, while OnProgress
    // receives the plain 2.
    if (FStageTotal > 0 && FProgress)
        FProgress->SetPosition(static_cast<int>(std::lround(static_cast<double>(Position) / FStageTotal * 100.0)));
    OnProgress(static_cast<TObject*>(this), Position);
}

void TProgressThread::StartTiming()
{
    FStartTick = GetTickCount64();
}

std::string TProgressThread::ElapsedText() const
{
    const double seconds = static_cast<double>(GetTickCount64() - FStartTick) / 1000.0;
    std::string text = Format("%.3f", seconds);
    for (char& c : text)
        if (c == '.') c = RussianFormatSettings().DecimalSeparator;
    return text + " " + W("сек");
}

void TProgressThread::Wake()
{
    FWake.SetEvent();
}

void TProgressThread::Stop()
{
    // Terminate comes before the wake; otherwise the worker could wake, find itself not terminated
    // and go back to sleep.
    Terminate();
    if (FRunning.load()) {
        try {
            Wake();
        } catch (...) {
        }
    }
}

int TProgressThread::QueueLength() const
{
    TCriticalSectionLock lock(FQueueLock);
    return static_cast<int>(FQueue.size());
}

int TProgressThread::ReceivedCount() const
{
    TCriticalSectionLock lock(FQueueLock);
    return FReceivedCount;
}

int TProgressThread::AddedCount() const
{
    TCriticalSectionLock lock(FQueueLock);
    return FAddedCount;
}

void TProgressThread::DoTerminate()
{
    TThread::DoTerminate();
    FRunning = false;
}

void TProgressThread::RunBatches(const std::function<void()>& RunBatch, const std::string& ErrorPrefix)
{
    while (!Terminated()) {
        try {
            if (!WaitForJobs()) break;
            RunBatch();
        } catch (const std::exception& e) {
            AddMessage(ErrorPrefix + e.what());
        }
        Results().clear();
        // After termination the GUI thread may already be waiting for this thread, so no call is
        // made to it.
        if (Terminated()) break;
        try {
            Synchronize([this] { DoBatchDone(); });
        } catch (...) {
        }
    }
}
