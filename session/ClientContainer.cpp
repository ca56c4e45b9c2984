/*
 * Takes jobs for the server, keeps them until a connection can carry them, and brings them back on
 * the GUI thread. AddJob gives a job to the active connection, or parks it in FWaiting and calls
 * Connect, which starts one worker per server; the first to reach ActivateClient becomes FActive
 * and inherits the parked jobs. Jobs coming back pass through the delivery queue, whose thread
 * runs their background step and then Deliver on the GUI thread. FLock guards FActive, FWaiting
 * and the credential.
 */
#include "session/ClientContainer.h"

#include <algorithm>
#include <mutex>

#include "platform/core/cp1251.h"
#include "platform/msg/msg.h"
#include "protocol/commands.h"
#include "session/ClientThread.h"

namespace {

std::mutex gNoUserPasswordLock;
std::string gNoUserPassword;

}  // namespace

void SetNoUserPassword(const std::string& Password)
{
    std::lock_guard<std::mutex> lock(gNoUserPasswordLock);
    gNoUserPassword = Password;
}

std::string GetNoUserPassword()
{
    std::lock_guard<std::mutex> lock(gNoUserPasswordLock);
    return gNoUserPassword;
}

// ---------------------------------------------------------------------------
// TUnloadJobThread

TUnloadJobThread::TUnloadJobThread(TClientContainer* AContainer) : FContainer(AContainer) {}

TUnloadJobThread::~TUnloadJobThread()
{
    Shutdown();
}

// Can run twice, from the container's Shutdown and from the destructor; the second pass skips the
// finished thread and frees jobs added since. Terminate comes before the wake event so that the
// woken loop sees the flag and ends.
void TUnloadJobThread::Shutdown()
{
    if (Started() && !Finished()) {
        Terminate();
        FWake.SetEvent();
        try {
            WaitFor();
        } catch (...) {
        }
    }
    std::deque<TIdJob*> left;
    {
        TCriticalSectionLock lock(FLock);
        // Emptied under the lock, but the jobs are deleted after it, so no job destructor runs
        // with FLock held. FLatest goes too, since it points at the same jobs.
        left.swap(FJobs);
        FLatest.clear();
    }
    FRoom.SetEvent();
    for (TIdJob* job : left) {
        try {
            delete job;
        } catch (...) {
        }
    }
}

// Gives the key under which a newer job may replace a waiting one, or 0 when the job must keep its
// own place. TypeCode fills the upper 32 bits and Id the lower: TypeCode 1 with Id 7 gives
// 0x100000007. The header byte is not part of the key, so a stop replaces a waiting start of the
// same TypeCode and Id.
uint64_t DeliveryCoalesceKey(const TIdJob* Job)
{
    const auto* rip = dynamic_cast<const TRIPMJob*>(Job);
    if (!rip || rip->HasError() || rip->Id == 0)
        return 0;
    const uint32_t kind = rip->TypeCode & 0xFF;
    bool stateOnly = kind == 1;
    if (kind == 10 && rip->Text.size() >= 4) {
        // The header word's top byte: 84 stopped typing, 105 started.
        const auto header = static_cast<uint8_t>(rip->Text[3]);
        stateOnly = header == 84 || header == 105;
    }
    if (!stateOnly)
        return 0;
    return (static_cast<uint64_t>(rip->TypeCode) << 32) | rip->Id;
}

// Call with FLock held; the queue owns Job afterwards. A replacement takes over the old job's
// position: with A and then B waiting, a newer A2 of A's key makes the queue A2, B. The old job is
// deleted without its completion running.
void TUnloadJobThread::AddLocked(TIdJob* Job)
{
    const uint64_t key = DeliveryCoalesceKey(Job);
    if (key != 0) {
        auto [at, fresh] = FLatest.try_emplace(key, Job);
        if (!fresh) {
            // The waiting job of this key gives its place to the newer one.
            auto pos = std::find(FJobs.rbegin(), FJobs.rend(), at->second);
            if (pos != FJobs.rend()) {
                TIdJob* old = *pos;
                *pos = Job;
                at->second = Job;
                try {
                    delete old;
                } catch (...) {
                }
                return;
            }
            at->second = Job;
        }
    }
    FJobs.push_back(Job);
}

// At the limit there is still room for a job that would replace a waiting one, because the queue
// does not grow. The limit binds only callers that ask: Add and AddList append without checking
// it.
bool TUnloadJobThread::HasRoomLocked(const TIdJob* Job) const
{
    if (static_cast<int>(FJobs.size()) < kDeliveryQueueLimit)
        return true;
    const uint64_t key = DeliveryCoalesceKey(Job);
    return key != 0 && FLatest.count(key) != 0;
}

void TUnloadJobThread::Add(TIdJob* Job)
{
    if (!Job)
        return;
    {
        TCriticalSectionLock lock(FLock);
        AddLocked(Job);
    }
    FWake.SetEvent();
}

void TUnloadJobThread::AddList(const std::vector<TIdJob*>& Jobs)
{
    {
        TCriticalSectionLock lock(FLock);
        for (TIdJob* job : Jobs)
            if (job)
                AddLocked(job);
    }
    FWake.SetEvent();
}

bool TUnloadJobThread::HasRoomFor(const TIdJob* Job)
{
    TCriticalSectionLock lock(FLock);
    return HasRoomLocked(Job);
}

// Waits at most once, then checks again. FRoom is signalled on each pass of the delivery loop and
// another producer may have used the place, so false can come before TimeoutMs has passed.
bool TUnloadJobThread::WaitForRoom(const TIdJob* Job, uint32_t TimeoutMs)
{
    if (HasRoomFor(Job))
        return true;
    FRoom.WaitFor(TimeoutMs);
    return HasRoomFor(Job);
}

int TUnloadJobThread::PendingCount()
{
    TCriticalSectionLock lock(FLock);
    return static_cast<int>(FJobs.size());
}

void TUnloadJobThread::Execute()
{
    bool empty = true;
    while (!Terminated()) {
        if (empty)
            FWake.WaitFor(INFINITE);
        TIdJob* job = nullptr;
        {
            TCriticalSectionLock lock(FLock);
            if (!FJobs.empty()) {
                job = FJobs.front();
                FJobs.pop_front();
                // A job taken for delivery is no longer there to be replaced.
                const uint64_t key = DeliveryCoalesceKey(job);
                if (key != 0) {
                    auto at = FLatest.find(key);
                    if (at != FLatest.end() && at->second == job)
                        FLatest.erase(at);
                }
            }
            empty = FJobs.empty();
        }
        // The place is free once the job is off the queue, so waiting producers are told before
        // the delivery, which may take long.
        FRoom.SetEvent();
        if (!job)
            continue;
        try {
            job->DoBackground();
        } catch (...) {
            // A background step that fails still delivers the job.
        }
        try {
            // Synchronize returns when Deliver has finished, so jobs complete one at a time in
            // queue order, and a slow handler holds up those behind it.
            Synchronize([this, job] { Deliver(job); });
        } catch (...) {
            // The GUI thread is gone: nobody can take the job any more.
            delete job;
        }
    }
}

// GUI thread: the completion of one job. An incoming message goes to the
// container's dispatch with its group set; a request with answer blocks to
// its OnAnswer (else OnDone); anything else to OnDone. A job whose bound
// receiver is gone calls nothing.
void TUnloadJobThread::Deliver(TIdJob* Job)
{
    // A local copy, because DispatchMessage and OnAnswer get it by reference: a receiver that
    // wants to keep the job sets it to false. OnDone has no such parameter, so there the flag read
    // here decides.
    bool free = Job->FreeAfterDelivery;
    if (!FContainer->ShuttingDown() && !Job->ReceiverGone()) {
        try {
            if (auto* rip = dynamic_cast<TRIPMJob*>(Job)) {
                if (rip->ErrorCode() == 0) {
                    rip->SetDelivered();
                    FContainer->DispatchMessage(rip, free);
                }
            } else if (auto* sm = dynamic_cast<TCustomShortMsgJob*>(Job)) {
                if (sm->OnAnswer)
                    sm->OnAnswer(sm, free);
                else
                    Job->OnDone(Job);
            } else {
                Job->OnDone(Job);
            }
        } catch (...) {
            // The exception stops here, so the job still reaches the freeing step and delivery
            // goes on.
            HandleMsgException(std::current_exception());
        }
    }
    if (free)
        delete Job;
}

// ---------------------------------------------------------------------------
// TClientContainer

TClientContainer::TClientContainer(TComponent* AOwner) : TComponent(AOwner)
{
    FDelivery = std::make_unique<TUnloadJobThread>(this);
    FDelivery->Start();
}

TClientContainer::~TClientContainer()
{
    Shutdown();
}

void TClientContainer::Shutdown()
{
    if (FShuttingDown.exchange(true))
        return;
    DetachWorkers();
    try {
        DisconnectAll();
    } catch (...) {
    }
    FConnections.clear();  // each stops its worker
    ReapThreads(true);
    // Stopped after the connections, because DisconnectAll hands the dropped jobs to it.
    FDelivery->Shutdown();
    std::vector<TIdJob*> waiting;
    {
        TCriticalSectionLock lock(FLock);
        // AddJob tests the shutdown flag before it takes the lock, so a job can still have been
        // parked after DropAllJobs emptied the list.
        waiting.swap(FWaiting);
    }
    for (TIdJob* job : waiting) delete job;
}

// ActivateClient and DropAllJobs call this with FLock held, so an OnLog handler must not wait for
// another thread that needs the lock.
void TClientContainer::WriteLog(const std::string& Text)
{
    try {
        OnLog(this, Text);
    } catch (...) {
    }
}

TIdBaseClient* TClientContainer::AddServer()
{
    auto conn = std::make_unique<TIdBaseClient>(this);
    TIdBaseClient* raw = conn.get();
    FConnections.push_back(std::move(conn));
    WriteLog("Add Client " + raw->GetName());
    return raw;
}

void TClientContainer::ClearServers()
{
    WriteLog("ClearClientList");
    DisconnectAll();
    {
        TCriticalSectionLock lock(FLock);
        // DisconnectAll returns at once when another one is running, so FActive is cleared here as
        // well; it must not point at a connection freed below.
        FActive = nullptr;
    }
    DetachWorkers();
    FConnections.clear();
    ReapThreads(false);
}

TIdBaseClient* TClientContainer::GetServer(int Index) const
{
    if (Index < 0 || Index >= ServerCount())
        return nullptr;
    return FConnections[static_cast<size_t>(Index)].get();
}

TIdBaseClient* TClientContainer::ActiveClient()
{
    TCriticalSectionLock lock(FLock);
    return FActive;
}

bool TClientContainer::IsConnected()
{
    TCriticalSectionLock lock(FLock);
    return FActive && FActive->Connected();
}

// True means the container owns the job, false that the caller still does. After true the caller
// must not touch it: with no server configured, for example, Connect has already failed it with
// kJobErrNoServer and passed it to delivery, which may have deleted it.
bool TClientContainer::AddJob(TIdJob* Job)
{
    if (FShuttingDown.load() || Destroying() || !Job)
        return false;
    bool connect = false;
    {
        TCriticalSectionLock lock(FLock);
        if (FActive) {
            FActive->AddJob(Job);
        } else {
            FWaiting.push_back(Job);
            connect = true;
        }
    }
    // Connect is called outside the lock because it can end in DropAllJobs and a log call. If an
    // attempt is already running it returns, and the job waits for the outcome.
    if (connect) {
        try {
            Connect();
        } catch (const std::exception& e) {
            WriteLog(std::string("Connect ") + e.what());
        }
    }
    return true;
}

void TClientContainer::Connect()
{
    if (FShuttingDown.load())
        return;
    ReapThreads(false);
    {
        TCriticalSectionLock lock(FLock);
        if (FConnecting.load() || FActive)
            return;
    }
    FConnecting.store(true);
    // Set before the new workers start, as failures count it down. With three servers, two
    // failures leave 1 and ClientError keeps the parked jobs; the third makes it 0 and they are
    // dropped.
    FAttemptsLeft.store(ServerCount());
    FFailed.clear();
    if (FConnections.empty()) {
        // The count is 0 here and the null client takes it to -1, so ClientError waits for no
        // other attempt and fails the parked jobs.
        ClientError(nullptr, esUser, kJobErrNoServer);
        return;
    }
    std::vector<TIdClientThread*> fresh;
    for (auto& c : FConnections) {
        if (!FConnecting.load())
            break;
        ApplySocksSettings(c->Socks);
        if (auto* old = static_cast<TIdClientThread*>(c->Worker())) {
            // Marked stale before it is stopped, so a late report from the old worker is not
            // counted against the new attempt.
            old->Stale.store(true);
            old->ReportErrors.store(false);
            try {
                c->StopThread(true);
            } catch (...) {
            }
        }
        auto* t = new TIdClientThread(this, c.get());
        c->SetWorker(t);
        fresh.push_back(t);
    }
    for (auto* t : fresh) t->Start();
}

// Runs Call on the GUI thread and blocks until it is done, so the captured reference stays valid.
// Staleness is tested twice, since the container may give up the worker while the call waits for
// the GUI thread.
void TClientContainer::FromWorker(const std::function<void()>& Call)
{
    TIdClientThread* worker = TIdClientThread::Current();
    if (worker && worker->Stale.load())
        return;
    try {
        TThread::Synchronize(nullptr, [worker, &Call] {
            if (worker && worker->Stale.load())
                return;
            Call();
        });
    } catch (...) {
        // No GUI thread any more: the application ends.
    }
}

// The first connection to get here wins and later ones get false. A repeat by the active
// connection gives true again.
bool TClientContainer::ActivateClient(TIdBaseClient* Client)
{
    TIdClientThread* worker = TIdClientThread::Current();
    if (FShuttingDown.load() || (worker && worker->Stale.load()))
        return false;
    std::vector<TIdJob*> moved;
    {
        TCriticalSectionLock lock(FLock);
        if (FActive && FActive != Client) {
            WriteLog("Client RCV Hello message " + Client->GetName());
            return false;
        }
        // Choosing the client and moving the parked jobs share one lock, so an AddJob on another
        // thread either lands in FWaiting before the swap or goes to the client behind the older
        // jobs.
        FActive = Client;
        FConnecting.store(false);
        moved.swap(FWaiting);
        Client->AddJobs(moved);
    }
    WriteLog(W("УСТАНОВЛЕН АКТИВНЫЙ КЛИЕНТ ") + Client->GetName());
    return true;
}

void TClientContainer::RcvHello(TIdBaseClient* /*Client*/, TIdJob* Job, uint32_t W3, uint32_t W4, uint32_t W5)
{
    try {
        OnRcvHello(this, Job, W3, W4, W5);
    } catch (...) {
    }
}

// FCredentialSet decides, not the text, so an empty credential given to SetUser still counts. The
// password lock is taken inside FLock; code needing both must keep that order.
std::string TClientContainer::HostCredential()
{
    TCriticalSectionLock lock(FLock);
    return FCredentialSet ? FCredential : GetNoUserPassword();
}

// FFailed lets a connection count once, though ClientError and ClientDisconnected may both report
// it: with two servers, one reporting twice leaves 1, not 0. A null client is counted every time.
void TClientContainer::CountFailure(TIdBaseClient* Client)
{
    if (!Client || FFailed.insert(Client).second)
        FAttemptsLeft.fetch_sub(1);
}

// While attempts remain, or when another connection is active, a failure is just counted.
// Otherwise it ends the attempt and fails the jobs.
void TClientContainer::ClientError(TIdBaseClient* Client, TErrorKind Kind, int Code)
{
    if (!IsMainThread()) {
        FromWorker([this, Client, Kind, Code] { ClientError(Client, Kind, Code); });
        return;
    }
    if (FShuttingDown.load())
        return;
    CountFailure(Client);
    {
        TCriticalSectionLock lock(FLock);
        if (FConnecting.load() && FAttemptsLeft.load() > 0)
            return;
        if (FActive && FActive != Client)
            return;
        FConnecting.store(false);
    }
    // FActive must still be set here, because DropAllJobs takes the connection's queue through it.
    DropAllJobs(Kind, Code);
    TCriticalSectionLock lock(FLock);
    FActive = nullptr;
}

void TClientContainer::ClientDisconnected(TIdBaseClient* Client)
{
    if (!IsMainThread()) {
        FromWorker([this, Client] { ClientDisconnected(Client); });
        return;
    }
    if (FShuttingDown.load() && !FDisconnecting)
        return;
    CountFailure(Client);
    bool active;
    {
        TCriticalSectionLock lock(FLock);
        active = Client && Client == FActive;
    }
    if (!active)
        return;
    DropAllJobs(esUser, kJobErrCancelled);
    FDisconnecting = false;
    WriteLog("Disconnected " + Client->GetName());
    TCriticalSectionLock lock(FLock);
    FActive = nullptr;
}

// Only marks the workers: they keep running and stay attached, but their calls through FromWorker
// do nothing and ActivateClient refuses them.
void TClientContainer::DetachWorkers()
{
    for (auto& c : FConnections) {
        if (auto* w = static_cast<TIdClientThread*>(c->Worker())) {
            w->Stale.store(true);
            w->ReportErrors.store(false);
        }
    }
}

void TClientContainer::DisconnectAll()
{
    if (FDisconnecting)
        return;
    FConnecting.store(false);
    FDisconnecting = true;
    DetachWorkers();
    for (auto& c : FConnections) {
        try {
            c->Disconnect();
        } catch (...) {
        }
    }
    {
        TCriticalSectionLock lock(FLock);
        FActive = nullptr;
    }
    DropAllJobs(esUser, kJobErrCancelled);
    FDisconnecting = false;
}

void TClientContainer::DropAllJobs(TErrorKind Kind, int Code)
{
    WriteLog("DropAllJobs started");
    std::vector<TIdJob*> dropped;
    {
        TCriticalSectionLock lock(FLock);
        if (FActive) {
            // The job a worker runs is handed back by that worker itself
            // once its exchange failed; a connection without a worker can
            // still hold one.
            if (!FActive->Worker()) {
                if (TIdJob* current = FActive->CurrentJob()) {
                    FActive->SetCurrentJob(nullptr);
                    dropped.push_back(current);
                    WriteLog("Dropped Active");
                }
            }
            std::vector<TIdJob*> queued = FActive->TakeAllJobs();
            WriteLog("Dropped " + std::to_string(queued.size()) + " Passive");
            dropped.insert(dropped.end(), queued.begin(), queued.end());
        }
        WriteLog("Droped " + std::to_string(FWaiting.size()) + " Temp");
        dropped.insert(dropped.end(), FWaiting.begin(), FWaiting.end());
        FWaiting.clear();
    }
    // The error is set before queueing because Deliver tests it, and because a failed incoming
    // message has key 0 and so cannot replace another.
    for (TIdJob* job : dropped) {
        try {
            job->SetError(Kind, Code);
        } catch (...) {
        }
    }
    // AddList ignores the queue limit, so this does not wait for room. Waiting could block the GUI
    // thread, which the delivery thread needs to make room.
    FDelivery->AddList(dropped);
    WriteLog("DropAllJobs end");
}

void TClientContainer::DispatchMessage(TIdJob* Job, bool& FreeAfterDelivery)
{
    if (dynamic_cast<TRIPMJob*>(Job))
        OnReceiveMessage(Job, FreeAfterDelivery);
}

// The credential is replaced in any case, but only a different user id closes the connection;
// otherwise the new one serves the next HostCredential call.
void TClientContainer::SetUser(uint32_t AUserId, const std::string& ACredential)
{
    {
        TCriticalSectionLock lock(FLock);
        FCredential = ACredential;
        FCredentialSet = true;
    }
    FLastErrorKind = esNone;
    FLastErrorCode = 0;
    if (AUserId != FUserId.load()) {
        FUserId.store(AUserId);
        if (IsConnected())
            DisconnectAll();
    }
}

void TClientContainer::HandleThreadError(TIdBaseClient* Client, TIdClientThread* Thread,
                                         const std::exception_ptr& Error)
{
    if (FShuttingDown.load())
        return;
    TJob probe;
    std::string text;
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        text = e.what();
        probe.SetErrorFromException(e);
    } catch (...) {
        probe.SetError(esNone, -1);
    }
    WriteLog(Client->GetName() + " " + text);
    // Must come before Retire, which marks the worker stale, so that FromWorker would swallow the
    // report. The worker is also still attached here, so DropAllJobs leaves its current job to it.
    ClientError(Client, probe.ErrorKind(), probe.ErrorCode());
    Retire(Client, Thread);
    try {
        if (Client->Connected())
            Client->Disconnect();
    } catch (...) {
    }
}

void TClientContainer::ThreadTerminated(TIdBaseClient* Client, TIdClientThread* Thread)
{
    // A worker still attached ended by itself: the container takes it back
    // from its connection. One being stopped by its connection was detached
    // first and is freed there.
    if (Client->Worker() == Thread)
        Retire(Client, Thread);
    bool wasActive = false;
    {
        TCriticalSectionLock lock(FLock);
        // If the connection already has another worker, the ended thread is an old one and the
        // client stays active. Once FActive is cleared, the next AddJob parks its job and connects
        // anew.
        if (FActive == Client && Client->Worker() == nullptr) {
            FActive = nullptr;
            wasActive = true;
        }
    }
    if (wasActive)
        WriteLog("active client thread terminated");
}

// The thread may still be running, so deleting it is left to ReapThreads. HandleThreadError and
// ThreadTerminated can both retire the same thread; the search keeps it from being listed, and
// then deleted, twice.
void TClientContainer::Retire(TIdBaseClient* Client, TIdClientThread* Thread)
{
    Thread->Stale.store(true);
    Thread->Terminate();
    if (Client->Worker() == Thread)
        Client->SetWorker(nullptr);
    if (std::find(FRetired.begin(), FRetired.end(), Thread) == FRetired.end())
        FRetired.push_back(Thread);
}

// With Wait false, threads still running stay listed for a later call; with true, the delete
// blocks until the thread has ended.
void TClientContainer::ReapThreads(bool Wait)
{
    for (auto it = FRetired.begin(); it != FRetired.end();) {
        if (Wait || (*it)->Finished()) {
            delete *it;  // joins the ended thread
            it = FRetired.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------
// TIPMCClient

bool TIPMCClient::Queue(std::unique_ptr<TIdJob> Job, const std::string& Name)
{
    try {
        // Set before AddJob, since afterwards another thread may already be using or deleting the
        // job.
        Job->Name = Name;
        TIdJob* raw = Job.release();
        if (!AddJob(raw)) {
            delete raw;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// True means queued, not answered. A request without its own OnAnswer gets OnDefaultAnswer, and a
// failure to build the job gives false, not an exception.
bool TIPMCClient::RequestInfoByTime(uint32_t Type, uint32_t SinceTime, const std::string& Name,
                                    TShortMsgBlockEvent OnBlock, intptr_t CallerValue, TShortMsgAnswerEvent OnAnswer)
{
    try {
        auto job = std::make_unique<TShortMsgJobTime>(Type, SinceTime, OnBlock,
                                                      OnAnswer ? OnAnswer : OnDefaultAnswer);
        job->CallerValue = CallerValue;
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

bool TIPMCClient::RequestInfoByNumber(uint32_t Type, const void* Bytes, size_t Count, const std::string& Name,
                                      TShortMsgBlockEvent OnBlock, intptr_t CallerValue,
                                      TShortMsgAnswerEvent OnAnswer)
{
    try {
        auto job = std::make_unique<TShortMsgJobNumb>(Type, Bytes, Count, OnBlock,
                                                      OnAnswer ? OnAnswer : OnDefaultAnswer);
        job->CallerValue = CallerValue;
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

bool TIPMCClient::RequestHistoryByTime(uint32_t Type, uint32_t SinceTime, const std::string& Name,
                                       TShortMsgBlockEvent OnBlock, intptr_t CallerValue,
                                       TShortMsgAnswerEvent OnAnswer, TJobThreadDoneEvent OnThreadDone)
{
    try {
        auto job = std::make_unique<TShortMsgJobTime>(Type, SinceTime, OnBlock,
                                                      OnAnswer ? OnAnswer : OnDefaultAnswer);
        // The same job class serves both requests; replacing the command makes this one a history
        // request. It has to happen before Queue, after which the job belongs to the container.
        job->Command = C_GETHISTORY;
        job->CallerValue = CallerValue;
        job->OnThreadDone = OnThreadDone;
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

bool TIPMCClient::RequestHistoryByNumber(uint32_t Type, const void* Bytes, size_t Count, const std::string& Name,
                                         TShortMsgBlockEvent OnBlock, intptr_t CallerValue,
                                         TShortMsgAnswerEvent OnAnswer, TJobThreadDoneEvent OnThreadDone)
{
    try {
        auto job = std::make_unique<TShortMsgJobNumb>(Type, Bytes, Count, OnBlock,
                                                      OnAnswer ? OnAnswer : OnDefaultAnswer);
        job->Command = C_GETHISTORYN;
        job->CallerValue = CallerValue;
        job->OnThreadDone = OnThreadDone;
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

// True says only that the message was queued; the outcome comes later through OnDone, or
// OnDefaultSendDone when none is given.
bool TIPMCClient::SendMessage(uint32_t Ref1, uint32_t Ref2, uint32_t Id, uint32_t TypeCode, std::string_view Text,
                              int32_t TimeAlive, const std::string& Name, TJobEvent OnDone)
{
    try {
        auto job = std::make_unique<TSIPMJob>(Ref1, Ref2, Id, TypeCode, Text, TimeAlive,
                                              OnDone ? OnDone : OnDefaultSendDone);
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

bool TIPMCClient::SendObjectCommand(uint8_t Command, uint32_t Ref1, uint32_t Ref2, uint32_t TypeCode, uint32_t Id,
                                    const std::string& Name, TJobEvent OnDone)
{
    try {
        auto job = std::make_unique<TSScrOnlineObj>(Command, Ref1, Ref2, TypeCode, Id,
                                                    OnDone ? OnDone : OnDefaultSendDone);
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}

bool TIPMCClient::SendObjectList(uint8_t Command, uint32_t Ref1, uint32_t Ref2, const void* Bytes, size_t Count,
                                 const std::string& Name, TJobEvent OnDone)
{
    try {
        auto job = std::make_unique<TSScrOnlineObjs>(Command, Ref1, Ref2, Bytes, Count,
                                                     OnDone ? OnDone : OnDefaultSendDone);
        return Queue(std::move(job), Name);
    } catch (...) {
        return false;
    }
}
