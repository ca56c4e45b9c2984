/*
 * Drives a two-phase exchange with the server through the bits of State. Start runs both send
 * events, JobDone asks for pending work and may run the second phase again, and LastJobDone
 * settles the state as idle or done. Completions of jobs sent through AddOwnJob pass through one
 * process-wide table keyed by job, so a job that outlives its object finds no entry and calls
 * nothing. The table has no lock and relies on staying on the GUI thread.
 */
#include "session/ServerMessages.h"

#include <unordered_map>

#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// The jobs queued through AddOwnJob whose object still lives, with their
// completions. Every job's completion comes here first (GUI thread).
class TOwnJobs {
public:
    struct TEntry {
        TBaseSendKyvScrObject* Owner;
        TJobEvent Done;
    };
    void Track(TIdJob* Job, TBaseSendKyvScrObject* Owner, TJobEvent Done)
    {
        FJobs[Job] = {Owner, Done};
        Job->OnDone = TJobEvent(this, &TOwnJobs::Completed);
    }
    void Untrack(TIdJob* Job) { FJobs.erase(Job); }
    void OwnerFreed(TBaseSendKyvScrObject* Owner)
    {
        for (auto it = FJobs.begin(); it != FJobs.end();)
            it = it->second.Owner == Owner ? FJobs.erase(it) : std::next(it);
    }

private:
    void Completed(TIdJob* Job)
    {
        auto it = FJobs.find(Job);
        if (it == FJobs.end()) return;  // its object is gone
        // The event is copied and its entry erased before the call, because the handler may queue
        // another job or free its object, and both change the table.
        const TJobEvent done = it->second.Done;
        FJobs.erase(it);
        done(Job);
    }
    std::unordered_map<TIdJob*, TEntry> FJobs;
};

TOwnJobs& OwnJobs()
{
    static TOwnJobs jobs;
    return jobs;
}

}  // namespace

TBaseSendKyvScrObject::TBaseSendKyvScrObject(TComponent* AOwner) : TComponent(AOwner) {}

TBaseSendKyvScrObject::~TBaseSendKyvScrObject()
{
    OwnJobs().OwnerFreed(this);
    if (FOnlineClient) {
        // A client already being destroyed is not asked to unregister the object; only the
        // notification link is removed.
        if (!FOnlineClient->Destroying())
            FOnlineClient->UnregisterObject(this);
        RemoveFreeNotification(FOnlineClient);
        FOnlineClient = nullptr;
    }
}

void TBaseSendKyvScrObject::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FOnlineClient)
        FOnlineClient = nullptr;
}

bool TBaseSendKyvScrObject::IsBusy() const
{
    return State != kScrIdle && State != kScrDone;
}

void TBaseSendKyvScrObject::DoStateChange()
{
    // Steps within an exchange stay silent: the event fires only when State is exactly kScrIdle or
    // kScrDone.
    if (!IsBusy())
        OnStateChange(this);
}

void TBaseSendKyvScrObject::ProcessMessage(TIdJob* /*Job*/, bool& /*FreeAfterDelivery*/, bool& /*Handled*/) {}

void TBaseSendKyvScrObject::SetOnlineClient(TOnlineClient* AClient)
{
    ReplaceComponentRef(FOnlineClient, AClient);
}

void TBaseSendKyvScrObject::SetListening(bool Value)
{
    if (!FOnlineClient)
        return;
    if (Value)
        FOnlineClient->RegisterObject(this);
    else
        FOnlineClient->UnregisterObject(this);
}

namespace {

// Sets a state flag for its lifetime, so an event that raises clears it too.
class TStateFlag {
public:
    TStateFlag(uint32_t& AState, uint32_t AFlag) : FState(AState), FFlag(AFlag) { FState |= FFlag; }
    // Clears just its own bit instead of restoring a saved State, so other changes made by the
    // handler survive.
    ~TStateFlag() { FState &= ~FFlag; }
    TStateFlag(const TStateFlag&) = delete;
    TStateFlag& operator=(const TStateFlag&) = delete;

private:
    uint32_t& FState;
    uint32_t FFlag;
};

}  // namespace

bool TBaseSendKyvScrObject::DoBeforeSend()
{
    bool result = false;
    // While the flag is set State differs from kScrIdle, so a Start called from inside the handler
    // is refused.
    TStateFlag inside(State, kScrInBeforeSend);
    OnBeforeSend(this, result);
    return result;
}

int TBaseSendKyvScrObject::DoGetPending()
{
    int count = 0;
    TStateFlag inside(State, kScrInGetPending);
    OnGetPending(this, count);
    return count;
}

bool TBaseSendKyvScrObject::DoSendFirst()
{
    if (!OnSendFirst)
        return false;
    OnSendFirst(this, 0);
    return true;
}

bool TBaseSendKyvScrObject::DoSendNext()
{
    if (!OnSendNext)
        return false;
    OnSendNext(this, 0);
    return true;
}

void TBaseSendKyvScrObject::DoStop(int Code)
{
    // The handler runs before Reset and can still see the state in which the exchange was stopped.
    OnStop(this, Code);
    Reset();
}

void TBaseSendKyvScrObject::Reset()
{
    if (State == kScrIdle)
        return;
    State = kScrIdle;
    DoStateChange();
}

// Starts an exchange: the first phase is queued; the next phase follows at
// once too, so an object whose first phase queues nothing still runs it.
bool TBaseSendKyvScrObject::Start()
{
    // kScrDone is refused too: a finished object needs Reset before it can start again.
    if (!FOnlineClient || !FOnlineClient->IsOnline() || !CanSend() || State != kScrIdle)
        return false;
    DoBeforeSend();
    State &= ~kScrIdle;
    State |= kScrSendingFirst;
    if (!DoSendFirst()) {
        State &= ~kScrSendingFirst;
        State |= kScrIdle;
    }
    State |= kScrFirstQueued;
    DoSendNext();
    return true;
}

void TBaseSendKyvScrObject::JobDone(TIdJob* Job)
{
    // One failed job ends the whole exchange, dropping every other bit; a null job counts as
    // success.
    if (Job && Job->HasError()) {
        State = kScrIdle;
        DoStateChange();
        return;
    }
    if (State & kScrFirstQueued) {
        State &= ~kScrFirstQueued;
        State |= kScrInGetPending;
        // With 3 pending and IsDone false, kScrNextRunning is set and stays until the next JobDone
        // clears it. With 0 pending no further phase runs. If kScrSendingFirst is still set, the
        // object stays busy until LastJobDone.
        if (DoGetPending() > 0 && !IsDone()) {
            State |= kScrNextRunning;
            if (!DoSendNext())
                State &= ~kScrNextRunning;
        }
        State &= ~kScrInGetPending;
    } else if (State & kScrNextRunning) {
        State &= ~kScrNextRunning;
    }
    DoStateChange();
}

bool TBaseSendKyvScrObject::AddOwnJob(TIdJob* Job, TJobEvent Done)
{
    if (!Job) return false;
    if (!FOnlineClient) {
        Job->OnDone = Done;
        return false;
    }
    // Tracking comes before AddJob, so a completion arriving during that call already finds its
    // entry. If the client refuses the job, the entry is removed and Done is put back on the job
    // itself.
    OwnJobs().Track(Job, this, Done);
    if (FOnlineClient->AddJob(Job)) return true;
    OwnJobs().Untrack(Job);
    Job->OnDone = Done;
    return false;
}

void TBaseSendKyvScrObject::LastJobDone(TIdJob* Job)
{
    if (State & kScrSendingFirst) {
        State &= ~kScrSendingFirst;
        // The assignment replaces all bits at once. An error leads to idle, from which Start may
        // be called again directly.
        State = (Job && Job->HasError()) ? kScrIdle : kScrDone;
    }
    DoStateChange();
}
