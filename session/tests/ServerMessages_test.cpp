// Server-message objects: the start rule, the completion rule, the state
// reports, and the online client's dispatch of incoming messages by group.
#include "session/ServerMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "platform/msg/qtsync.h"
#include "platform/msg/tests/qt_test_app.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// A session whose online flag the test sets; queued jobs are kept.
class TFakeSession : public TOnlineClient {
public:
    // Takes ownership and holds the job without sending it, so a test completes it by hand.
    bool AddJob(TIdJob* Job) override
    {
        Jobs.emplace_back(Job);
        return true;
    }
    bool IsOnline() override { return Online; }
    bool Online = true;
    std::vector<std::unique_ptr<TIdJob>> Jobs;
};

// Records what the object asks of its handlers.
struct TProbe {
    void SendFirst(TObject*, intptr_t) { ++First; }
    void SendNext(TObject*, intptr_t) { ++Next; }
    void Pending(TObject*, int& Count) { Count = PendingCount; }
    void Before(TObject*, bool& Result) { Result = true; ++BeforeCalls; }
    // The cast relies on this handler being bound to a TBaseSendKyvScrObject alone. The state is
    // copied at the moment of the report, so later changes do not alter the record.
    void StateChange(TObject* Sender) { Reports.push_back(static_cast<TBaseSendKyvScrObject*>(Sender)->State); }
    int First = 0, Next = 0, BeforeCalls = 0, PendingCount = 0;
    std::vector<uint32_t> Reports;
};

// Takes the messages of its group when Take is set.
class TGroupReceiver : public TBaseSendKyvScrObject {
public:
    // AKeep has an effect just together with ATake: a receiver that passes a message on leaves
    // both flags as it got them.
    TGroupReceiver(uint32_t AGroup, bool ATake, bool AKeep) : Take(ATake), Keep(AKeep) { Group = AGroup; }
    void ProcessMessage(TIdJob* Job, bool& FreeAfterDelivery, bool& Handled) override
    {
        Seen.push_back(Job);
        if (Take) {
            Handled = true;
            if (Keep)
                FreeAfterDelivery = false;
        }
    }
    bool Take, Keep;
    std::vector<TIdJob*> Seen;
};

struct TUnhandled {
    void On(TIdJob* Job, bool&) { Jobs.push_back(Job); }
    std::vector<TIdJob*> Jobs;
};

class ServerMessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
    void SetUp() override
    {
        session_ = std::make_unique<TFakeSession>();
        obj_ = std::make_unique<TBaseSendKyvScrObject>();
        obj_->SetOnlineClient(session_.get());
        obj_->OnStateChange = TNotifyEvent(&probe_, &TProbe::StateChange);
        obj_->OnGetPending = TScrCountEvent(&probe_, &TProbe::Pending);
        obj_->OnBeforeSend = TScrBoolEvent(&probe_, &TProbe::Before);
    }
    // A phase switched off gets an empty event, which stands for a phase that queues nothing.
    void WithPhases(bool First, bool Next)
    {
        obj_->OnSendFirst = First ? TScrSendEvent(&probe_, &TProbe::SendFirst) : TScrSendEvent();
        obj_->OnSendNext = Next ? TScrSendEvent(&probe_, &TProbe::SendNext) : TScrSendEvent();
    }

    // Members are destroyed from the last to the first, so obj_ goes before the session and the
    // probe it points to.
    TProbe probe_;
    std::unique_ptr<TFakeSession> session_;
    std::unique_ptr<TBaseSendKyvScrObject> obj_;
};

TEST_F(ServerMessagesTest, StartRule)
{
    struct Row {
        const char* name;
        bool online;
        uint32_t state;
        bool first, next;
        bool started;
        uint32_t after;
        int firstCalls, nextCalls;
    };
    // In the last row the first phase has no handler, so kScrFirstQueued is set without
    // kScrSendingFirst and the next phase still runs once. With both handlers, one Start call runs
    // both phases.
    const Row rows[] = {
            {"offline", false, kScrIdle, true, true, false, kScrIdle, 0, 0},
            {"busy (sending)", true, kScrSendingFirst | kScrFirstQueued, true, true, false,
             kScrSendingFirst | kScrFirstQueued, 0, 0},
            {"done is not idle", true, kScrDone, true, true, false, kScrDone, 0, 0},
            {"both phases", true, kScrIdle, true, true, true, kScrSendingFirst | kScrFirstQueued, 1, 1},
            {"first phase queues nothing: next still runs", true, kScrIdle, false, true, true,
             kScrIdle | kScrFirstQueued, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe_ = TProbe();
        session_->Online = r.online;
        obj_->State = r.state;
        WithPhases(r.first, r.next);
        EXPECT_EQ(obj_->Start(), r.started);
        EXPECT_EQ(obj_->State, r.after);
        EXPECT_EQ(probe_.First, r.firstCalls);
        EXPECT_EQ(probe_.Next, r.nextCalls);
        EXPECT_EQ(probe_.BeforeCalls, r.started ? 1 : 0);
        EXPECT_TRUE(probe_.Reports.empty()) << "Start reports no state";
    }
    TBaseSendKyvScrObject lone;
    EXPECT_FALSE(lone.Start()) << "no online client";
}

TEST_F(ServerMessagesTest, CompletionRule)
{
    struct Row {
        const char* name;
        uint32_t state;
        int pending;
        bool failed;
        uint32_t after;
        int nextCalls;
        bool reported;
    };
    // With kScrFirstQueued set and 2 items pending, that flag gives way to kScrNextRunning and
    // SendNext runs once; with 0 pending the flag is just cleared. When the next phase ends
    // without kScrFirstQueued, its 5 pending items start nothing. An error returns the object to
    // idle, whatever is pending.
    const Row rows[] = {
            {"failure ends any phase", kScrSendingFirst | kScrFirstQueued | kScrNextRunning, 3, true, kScrIdle, 0, true},
            {"first phase done, items pending", kScrSendingFirst | kScrFirstQueued, 2, false,
             kScrSendingFirst | kScrNextRunning, 1, false},
            {"first phase done, nothing pending", kScrSendingFirst | kScrFirstQueued, 0, false, kScrSendingFirst, 0, false},
            {"next phase done", kScrSendingFirst | kScrNextRunning, 5, false, kScrSendingFirst, 0, false},
            {"pending but already done", kScrDone | kScrFirstQueued, 4, false, kScrDone, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe_ = TProbe();
        probe_.PendingCount = r.pending;
        WithPhases(true, true);
        obj_->State = r.state;
        // The job lives on the stack, so JobDone must not free it.
        TJob job;
        if (r.failed)
            job.SetError(esUser, 3);
        obj_->JobDone(&job);
        EXPECT_EQ(obj_->State, r.after);
        EXPECT_EQ(probe_.Next, r.nextCalls);
        // kScrIdle and kScrDone are reported; kScrSendingFirst is not, even when JobDone has just
        // changed the flags beside it.
        EXPECT_EQ(!probe_.Reports.empty(), r.reported) << "only settled states are reported";
    }
}

TEST_F(ServerMessagesTest, LastJobSettlesTheExchange)
{
    WithPhases(true, true);
    ASSERT_TRUE(obj_->Start());
    EXPECT_TRUE(obj_->IsBusy());
    TJob ok;
    obj_->LastJobDone(&ok);
    EXPECT_EQ(obj_->State, kScrDone);
    EXPECT_TRUE(obj_->IsDone());
    ASSERT_EQ(probe_.Reports.size(), 1u);
    EXPECT_EQ(probe_.Reports[0], kScrDone);
    EXPECT_FALSE(obj_->Start()) << "done is not idle";
    obj_->Reset();
    EXPECT_EQ(obj_->State, kScrIdle);
    // A second start makes the failure meet a busy object; from idle, the final check would pass
    // without LastJobDone doing anything.
    ASSERT_TRUE(obj_->Start());
    TJob bad;
    bad.SetError(esServer, 21);
    obj_->LastJobDone(&bad);
    EXPECT_EQ(obj_->State, kScrIdle);
}

// A job queued through AddOwnJob reaches its completion while its object
// lives; once the object is freed (a user change while the job was on its
// way) the completion is dropped, and the other jobs still complete.
TEST_F(ServerMessagesTest, OwnJobsOfAFreedObjectCompleteNowhere)
{
    struct TDoneProbe {
        void Done(TIdJob* Job) { Seen.push_back(Job); }
        std::vector<TIdJob*> Seen;
    } done;
    auto gone = std::make_unique<TBaseSendKyvScrObject>();
    gone->SetOnlineClient(session_.get());
    // The job of the object to be freed sits between two of the survivor's, so the check can show
    // that dropping one completion disturbs neither neighbour.
    ASSERT_TRUE(obj_->AddOwnJob(new TIdJob, TJobEvent(&done, &TDoneProbe::Done)));
    ASSERT_TRUE(gone->AddOwnJob(new TIdJob, TJobEvent(&done, &TDoneProbe::Done)));
    ASSERT_TRUE(obj_->AddOwnJob(new TIdJob, TJobEvent(&done, &TDoneProbe::Done)));
    ASSERT_EQ(session_->Jobs.size(), 3u);
    gone.reset();
    // Completes the jobs by hand, including the second one, which has outlived its object. Its
    // OnDone must notice this, so what AddOwnJob stored there cannot be the bare event it was
    // given.
    for (auto& job : session_->Jobs) job->OnDone(job.get());
    EXPECT_EQ(done.Seen, (std::vector<TIdJob*>{session_->Jobs[0].get(), session_->Jobs[2].get()}));
    // Each completion is delivered once.
    session_->Jobs[0]->OnDone(session_->Jobs[0].get());
    EXPECT_EQ(done.Seen.size(), 2u);

    // Without an online client nothing is queued and the job keeps the
    // completion it was meant to have.
    TBaseSendKyvScrObject unbound;
    // A refused job stays with the caller, which is why one on the stack can be passed here. Its
    // OnDone is then the event itself, and the count goes from 2 to 3.
    TIdJob kept;
    EXPECT_FALSE(unbound.AddOwnJob(&kept, TJobEvent(&done, &TDoneProbe::Done)));
    kept.OnDone(&kept);
    EXPECT_EQ(done.Seen.size(), 3u);
}

TEST_F(ServerMessagesTest, SessionOffersMessagesByGroupInRegistrationOrder)
{
    TUnhandled unhandled;
    session_->OnReceiveMessage = TReceiveMessageEvent(&unhandled, &TUnhandled::On);
    TGroupReceiver other(7, true, false), first(5, false, false), late(5, true, false);
    auto taker = std::make_unique<TGroupReceiver>(5, true, true);
    for (TGroupReceiver* r : {&other, &first, taker.get(), &late}) {
        r->SetOnlineClient(session_.get());
        r->SetListening(true);
    }
    first.SetListening(true);
    EXPECT_EQ(session_->ReceiverCount(), 4) << "each object at most once";

    struct Row {
        const char* name;
        uint32_t typeCode;
        TGroupReceiver* taken;  // nullptr: nobody took it
        bool freed;
        bool firstSeesIt;
    };
    // The group is the type code without its low eight bits: (5 << 8) | 4 is 1284, and 1284 >> 8
    // is 5. For that row other is skipped, first looks and passes, taker takes the job and clears
    // the free flag, and late is not asked. The row nobody takes has to stay last, because the
    // unhandled list is not cleared between rows and a later job may reuse an address.
    const Row rows[] = {
            {"group 5: offered in order, kept by the taker", (5u << 8) | 4u, taker.get(), false, true},
            {"group 7", (7u << 8) | 3u, &other, true, false},
            {"group 9: nobody takes it", (9u << 8) | 4u, nullptr, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // DispatchMessage must leave deletion to its caller: the job is on the stack, and the free
        // flag just says whether the caller still has to free it.
        TRIPMJob job;
        job.TypeCode = r.typeCode;
        job.SetDelivered();
        bool free = true;
        // The record of first is cleared for each row, while that of late has to stay empty
        // through the whole loop.
        first.Seen.clear();
        session_->DispatchMessage(&job, free);
        EXPECT_EQ(free, r.freed);
        if (r.taken) {
            ASSERT_FALSE(r.taken->Seen.empty());
            EXPECT_EQ(r.taken->Seen.back(), &job);
        }
        EXPECT_TRUE(late.Seen.empty()) << "the first taker ends the dispatch";
        EXPECT_EQ(!first.Seen.empty(), r.firstSeesIt);
        const bool toUnhandled = !unhandled.Jobs.empty() && unhandled.Jobs.back() == &job;
        EXPECT_EQ(toUnhandled, r.taken == nullptr);
    }

    taker.reset();  // a freed receiver leaves the list
    EXPECT_EQ(session_->ReceiverCount(), 3);
    TRIPMJob job;
    // The low byte differs from the earlier rows, yet group 5 still decides. With taker gone,
    // first passes again and late gets its first message.
    job.TypeCode = (5u << 8) | 1u;
    job.SetDelivered();
    bool free = true;
    session_->DispatchMessage(&job, free);
    ASSERT_EQ(late.Seen.size(), 1u);
    EXPECT_EQ(late.Seen[0], &job);
}

TEST_F(ServerMessagesTest, SessionStartsReceiversAfterGoingOnlineAndResetsThemOffline)
{
    session_->Online = false;
    session_->SetUser(501, std::string(32, 'p'));
    WithPhases(true, true);
    // Listening puts obj_ on the session's list of receivers; without it the timer would have
    // nothing to start here.
    obj_->SetListening(true);
    session_->SetStatusText("OnLine");
    ASSERT_EQ(session_->Jobs.size(), 1u);
    session_->Online = true;
    // Stands for the completion of the status job. The fake is already online by now, since Start
    // refuses an offline session when the timer fires.
    session_->StatusSent(session_->Jobs[0].get());
    EXPECT_TRUE(session_->ExchangeTimer()->Enabled()) << "the receivers start 20 s later";
    EXPECT_EQ(session_->ExchangeTimer()->Interval(), kExchangeDelayMs);
    EXPECT_EQ(probe_.First, 0);
    // Runs the timer's handler directly instead of waiting. It disarms the timer and starts obj_,
    // which sends its first phase.
    session_->ExchangeTimer()->OnTimer()(session_->ExchangeTimer());
    EXPECT_FALSE(session_->ExchangeTimer()->Enabled());
    EXPECT_EQ(probe_.First, 1);
    EXPECT_TRUE(obj_->IsBusy());
    // The fake's Online flag stays true, so the reset comes from this call and not from a change
    // of the flag. Unlike Start, it reports the new state.
    session_->DisconnectAll();
    EXPECT_EQ(obj_->State, kScrIdle) << "going offline resets every receiver";
    ASSERT_FALSE(probe_.Reports.empty());
    EXPECT_EQ(probe_.Reports.back(), kScrIdle);
}

}  // namespace
