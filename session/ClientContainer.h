#pragma once
// TClientContainer: one logical session with the message server.
//
// It holds one connection (TIdBaseClient) per configured server address,
// connects all of them at once when a job needs the server, keeps the first
// that receives the greeting as the active connection and queues jobs on
// it. Jobs queued while no connection is active wait in the container and
// move to the winner in their order. Finished jobs come back to the GUI
// thread through the container's delivery thread (TUnloadJobThread), where
// their completion callbacks run; a job that fails because the connection
// could not be made or was lost is delivered too, carrying its error.
//
// TIPMCClient adds the job factory the client's features use.
//
// Threads: the container is created, fed and destroyed on the GUI thread.
// Each connection's worker (TIdClientThread) runs the socket work; the
// container's TConnectionHost side is called from those workers and hands
// ClientError and ClientDisconnected over to the GUI thread by a
// synchronous call. OnLog and OnRcvHello fire on worker threads; every
// other event and every job callback runs on the GUI thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/sync.h"
#include "platform/core/thread.h"
#include "session/IdBaseClient.h"
#include "session/Jobs.h"

class TIdClientThread;
class TClientContainer;

// The user id that stands for nobody logged in.
constexpr uint32_t kNoUserId = 10000;
// Client error 3 "Отменено пользователем" and 8 "Не указан адрес сервера".
constexpr int kJobErrCancelled = 3;
constexpr int kJobErrNoServer = 8;

// The placeholder password the session sends for the no-user id 10000. It
// comes from the client's configuration (the hub reads it from the
// application ini, section "KYV_Settings", key "NoUserPassword"); there is
// no built-in value. Any thread.
void SetNoUserPassword(const std::string& Password);
std::string GetNoUserPassword();

// (sender, text)
using TSessionLogEvent = TEvent<TObject*, const std::string&>;
// (job, var free after delivery)
using TReceiveMessageEvent = TEvent<TIdJob*, bool&>;
// (sender, current job, greeting w3, w4, w5)
using TRcvHelloEvent = TEvent<TObject*, TIdJob*, uint32_t, uint32_t, uint32_t>;

// The delivery thread: takes finished jobs from any thread, runs their
// DoBackground on itself and their completion on the GUI thread, in the
// order they came.
// Jobs waiting for the GUI thread above which a connection's worker stops
// reading from its socket until the GUI has taken some: a server that floods
// the client is held back by TCP instead of growing the client's memory.
constexpr int kDeliveryQueueLimit = 1024;

// The key under which an incoming message waits for the GUI when only its
// latest state matters: a contact's presence (kind 1 from a sender) and its
// typing notices (kind 10 with header 84 or 105), per type code and sender.
// 0 for every other job, which is delivered as it came.
uint64_t DeliveryCoalesceKey(const TIdJob* Job);

class TUnloadJobThread : public TThread {
public:
    explicit TUnloadJobThread(TClientContainer* AContainer);
    // Stops the thread, waits for it, frees the jobs still listed.
    ~TUnloadJobThread() override;

    // Appends a finished job (taken over) and wakes the thread; nullptr is
    // ignored. A job with a coalescing key replaces, in its place, the job
    // of the same key still waiting, which is freed undelivered (the latest
    // state wins). Any thread; never waits.
    void Add(TIdJob* Job);
    void AddList(const std::vector<TIdJob*>& Jobs);
    // True when Add(Job) would take no new place in the list: the job
    // replaces a waiting one of its key, or the list is below the limit.
    bool HasRoomFor(const TIdJob* Job);
    // Waits up to TimeoutMs for the GUI to take a job; true when there is
    // room for Job then. Worker threads only: the GUI thread never waits here.
    bool WaitForRoom(const TIdJob* Job, uint32_t TimeoutMs);
    // Jobs waiting for delivery (tests).
    int PendingCount();
    // Stops and waits; the jobs still listed are freed undelivered.
    void Shutdown();

protected:
    void Execute() override;
    void TerminatedSet() override { FWake.SetEvent(); }

private:
    // GUI thread: hands one job to its receiver and frees it unless kept.
    void Deliver(TIdJob* Job);

    // Appends or coalesces under FLock.
    void AddLocked(TIdJob* Job);
    bool HasRoomLocked(const TIdJob* Job) const;

    TClientContainer* FContainer;
    TCriticalSection FLock;
    std::deque<TIdJob*> FJobs;  // owned
    std::unordered_map<uint64_t, TIdJob*> FLatest;  // coalescing key -> its job in FJobs
    TSimpleEvent FWake{false, false};
    TSimpleEvent FRoom{false, false};  // set when the GUI took a job
};

class TClientContainer : public TComponent, public TConnectionHost {
public:
    explicit TClientContainer(TComponent* AOwner = nullptr);
    // Closes every connection and stops the delivery thread; the jobs still
    // pending are freed without their callbacks.
    ~TClientContainer() override;

    // ---- Servers ----
    // A connection owned by the container; the caller sets Host and Port.
    TIdBaseClient* AddServer();
    // DisconnectAll, then frees every connection.
    void ClearServers();
    int ServerCount() const { return static_cast<int>(FConnections.size()); }
    TIdBaseClient* GetServer(int Index) const;

    // ---- Jobs ----
    // Takes the job over and queues it on the active connection, or keeps it
    // waiting and starts a connection attempt. False (the job stays the
    // caller's) while the container is being destroyed.
    virtual bool AddJob(TIdJob* Job);
    // Starts a connection attempt on every connection (nothing while one is
    // under way or a connection is active).
    void Connect();
    // Fails every pending job (the active connection's queue and the
    // waiting jobs) with the error and delivers them.
    void DropAllJobs(TErrorKind Kind, int Code);

    // ---- Overridable reactions (GUI thread) ----
    // An incoming message nobody else took: fires OnReceiveMessage.
    virtual void DispatchMessage(TIdJob* Job, bool& FreeAfterDelivery);
    virtual void ClientDisconnected(TIdBaseClient* Client) override;
    virtual void ClientError(TIdBaseClient* Client, TErrorKind Kind, int Code) override;
    virtual bool IsOnline() { return false; }
    virtual void DisconnectAll();

    // The active connection exists and its socket is connected.
    bool IsConnected();
    TIdBaseClient* ActiveClient();
    bool Connecting() const { return FConnecting.load(); }

    // Stores the credential and clears the last error; a new user id is
    // stored and, when connected, the session is closed (the next job
    // reconnects as the new user).
    void SetUser(uint32_t AUserId, const std::string& ACredential);
    uint32_t UserId() const { return FUserId.load(); }
    void SetClientBuild(uint32_t Build) { FClientBuild.store(Build); }
    uint32_t ClientBuild() const { return FClientBuild.load(); }
    TErrorKind LastErrorKind() const { return FLastErrorKind; }
    int LastErrorCode() const { return FLastErrorCode; }

    // Keep-alive frames are allowed (driven by the online client).
    std::atomic<bool> KeepAlive{false};

    // Fires OnLog; failures ignored. Any thread.
    void WriteLog(const std::string& Text) override;

    TSessionLogEvent OnLog;
    TReceiveMessageEvent OnReceiveMessage;
    TRcvHelloEvent OnRcvHello;

    TUnloadJobThread* Delivery() const { return FDelivery.get(); }

    // ---- TConnectionHost (worker threads) ----
    uint32_t HostUserId() override { return FUserId.load(); }
    std::string HostCredential() override;
    uint32_t HostClientBuild() override { return FClientBuild.load(); }
    bool ActivateClient(TIdBaseClient* Client) override;
    void RcvHello(TIdBaseClient* Client, TIdJob* Job, uint32_t W3, uint32_t W4, uint32_t W5) override;

    // ---- Worker thread events (GUI thread) ----
    // A worker ended with an exception.
    void HandleThreadError(TIdBaseClient* Client, TIdClientThread* Thread, const std::exception_ptr& Error);
    // A worker ended.
    void ThreadTerminated(TIdBaseClient* Client, TIdClientThread* Thread);

protected:
    // Most derived destructors call this first, so no virtual reaction runs
    // on a half-destroyed object: marks destroying, closes the connections,
    // stops the delivery thread.
    void Shutdown();
    bool ShuttingDown() const { return FShuttingDown.load(); }
    // Frees workers that ended (GUI thread).
    void ReapThreads(bool Wait);

    // The error of the last connection failure.
    TErrorKind FLastErrorKind = esNone;
    int FLastErrorCode = 0;

private:
    friend class TIdClientThread;
    friend class TUnloadJobThread;
    // Called from a worker: runs Call on the GUI thread unless the worker
    // is stale (superseded or detached), in which case nothing happens.
    void FromWorker(const std::function<void()>& Call);
    void CountFailure(TIdBaseClient* Client);
    // Marks every connection's worker stale with its error handler detached,
    // so nothing it reports afterwards reaches the container.
    void DetachWorkers();
    // Detaches a worker from its connection and keeps it until it ended.
    void Retire(TIdBaseClient* Client, TIdClientThread* Thread);

    std::vector<std::unique_ptr<TIdBaseClient>> FConnections;
    TCriticalSection FLock;                 // FActive, FWaiting
    TIdBaseClient* FActive = nullptr;
    std::vector<TIdJob*> FWaiting;          // owned
    std::atomic<int> FAttemptsLeft{0};
    std::set<TIdBaseClient*> FFailed;       // failures counted in this attempt
    std::atomic<bool> FConnecting{false};
    bool FDisconnecting = false;
    std::atomic<uint32_t> FUserId{kNoUserId};
    std::string FCredential;                // guarded by FLock; never logged
    bool FCredentialSet = false;
    std::atomic<uint32_t> FClientBuild{1};
    std::atomic<bool> FShuttingDown{false};
    std::vector<TIdClientThread*> FRetired; // ended or ending workers, owned
    std::unique_ptr<TUnloadJobThread> FDelivery;
};

// The container with the job factory of the client's features. Each
// operation makes the job, names it, queues it and answers whether it was
// queued (false, nothing queued, when making or queuing it raised).
class TIPMCClient : public TClientContainer {
public:
    using TClientContainer::TClientContainer;

    bool RequestInfoByTime(uint32_t Type, uint32_t SinceTime, const std::string& Name, TShortMsgBlockEvent OnBlock,
                           intptr_t CallerValue, TShortMsgAnswerEvent OnAnswer = nullptr);
    bool RequestInfoByNumber(uint32_t Type, const void* Bytes, size_t Count, const std::string& Name,
                             TShortMsgBlockEvent OnBlock, intptr_t CallerValue, TShortMsgAnswerEvent OnAnswer = nullptr);
    bool RequestHistoryByTime(uint32_t Type, uint32_t SinceTime, const std::string& Name, TShortMsgBlockEvent OnBlock,
                              intptr_t CallerValue, TShortMsgAnswerEvent OnAnswer, TJobThreadDoneEvent OnThreadDone);
    bool RequestHistoryByNumber(uint32_t Type, const void* Bytes, size_t Count, const std::string& Name,
                                TShortMsgBlockEvent OnBlock, intptr_t CallerValue, TShortMsgAnswerEvent OnAnswer,
                                TJobThreadDoneEvent OnThreadDone);
    bool SendMessage(uint32_t Ref1, uint32_t Ref2, uint32_t Id, uint32_t TypeCode, std::string_view Text,
                     int32_t TimeAlive, const std::string& Name, TJobEvent OnDone = nullptr);
    bool SendObjectCommand(uint8_t Command, uint32_t Ref1, uint32_t Ref2, uint32_t TypeCode, uint32_t Id,
                           const std::string& Name, TJobEvent OnDone = nullptr);
    bool SendObjectList(uint8_t Command, uint32_t Ref1, uint32_t Ref2, const void* Bytes, size_t Count,
                        const std::string& Name, TJobEvent OnDone = nullptr);

    // For requests queued without an answer callback.
    TShortMsgAnswerEvent OnDefaultAnswer;
    // For sends queued without a completion callback.
    TJobEvent OnDefaultSendDone;

protected:
    // Names the job and queues it; false (the job freed) when it could not
    // be queued.
    bool Queue(std::unique_ptr<TIdJob> Job, const std::string& Name);
};
