#pragma once
// TBaseSendKyvScrObject: the base of every client component that owns one
// group of server messages (catalogue receiver, user requests, forums,
// tasks). The online client offers it the incoming messages of its group
// and, some time after each transition to online, starts its exchange with
// the server: a first phase (typically subscriptions), then a next phase
// (typically the fetch of what is new), each queued by the subclass or by
// event handlers.
//
// Threads: GUI thread only (the online client calls it from its delivery
// step and its timers).

#include <cstdint>

#include "platform/core/object.h"

class TOnlineClient;
class TIdJob;

// State flags.
constexpr uint32_t kScrIdle = 0x01;
constexpr uint32_t kScrSendingFirst = 0x02;
constexpr uint32_t kScrInBeforeSend = 0x04;
constexpr uint32_t kScrInGetPending = 0x08;
constexpr uint32_t kScrFirstQueued = 0x10;
constexpr uint32_t kScrNextRunning = 0x20;
constexpr uint32_t kScrDone = 0x40;

// (sender, var result)
using TScrBoolEvent = TEvent<TObject*, bool&>;
// (sender, var count)
using TScrCountEvent = TEvent<TObject*, int&>;
// (sender, argument)
using TScrSendEvent = TEvent<TObject*, intptr_t>;
// (sender, code)
using TScrStopEvent = TEvent<TObject*, int>;

class TBaseSendKyvScrObject : public TComponent {
public:
    // Group 0, idle, not registered.
    explicit TBaseSendKyvScrObject(TComponent* AOwner = nullptr);
    // Leaves the online client's receivers (unless that is being destroyed).
    ~TBaseSendKyvScrObject() override;

    // True unless the state is exactly idle or exactly done.
    virtual bool IsBusy() const;
    // Fires OnStateChange when not busy.
    virtual void DoStateChange();
    // An incoming message of an accepted group; a subclass that takes it
    // sets Handled, and clears FreeAfterDelivery when it keeps the job.
    virtual void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled);
    // Whether messages of this group are this object's.
    virtual bool HandlesType(uint32_t AGroup) const { return AGroup == Group; }

    // Binds the online client (not owned; each keeps a free notification
    // on the other).
    void SetOnlineClient(TOnlineClient* AClient);
    TOnlineClient* OnlineClient() const { return FOnlineClient; }
    // Registers with (or leaves) the online client's receivers.
    void SetListening(bool Value);
    // Starts an exchange when online, CanSend and exactly idle; true when
    // it started.
    bool Start();
    // Completion for the jobs of the first phase.
    void JobDone(TIdJob* Job);
    // Completion for the last job of an exchange.
    void LastJobDone(TIdJob* Job);
    // Queues Job at the online client with Done (a method of this object)
    // as its completion. A completion that arrives after this object was
    // freed (the user changed while the job was on its way) is dropped
    // instead of reaching freed memory. False, the job still the caller's,
    // when there is no online client or it did not take the job.
    bool AddOwnJob(TIdJob* Job, TEvent<TIdJob*> Done);
    bool IsDone() const { return (State & kScrDone) != 0; }

    // Back to idle (with DoStateChange) when not idle.
    virtual void Reset();
    // Fires OnStop, then Reset.
    virtual void DoStop(int Code);

    void Notification(TComponent* AComponent, TOperation Operation) override;

    TScrBoolEvent OnBeforeSend;
    TScrCountEvent OnGetPending;
    TNotifyEvent OnStateChange;
    TScrSendEvent OnSendFirst;
    TScrSendEvent OnSendNext;
    TScrStopEvent OnStop;

    uint32_t Group = 0;
    uint32_t State = kScrIdle;

protected:
    // Each sets its flag while its event runs and answers the event's
    // result (false / 0 without an event).
    virtual bool DoBeforeSend();
    virtual int DoGetPending();
    // Answer whether something was queued; the base answers whether the
    // event exists.
    virtual bool DoSendFirst();
    virtual bool DoSendNext();
    virtual bool CanSend() { return true; }

private:
    TOnlineClient* FOnlineClient = nullptr;
};
