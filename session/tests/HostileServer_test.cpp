// The online client against a hostile server of the test suite (the
// protocol's own pieces, speaking as the server): a presence flood waits
// for the GUI coalesced per contact and never grows the delivery list past
// its bound, the next login after it completes at once, and a flood of
// personal messages, which cannot be coalesced, holds the worker back from
// reading instead of growing the client while every message still arrives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/msg/tests/qt_test_app.h"
#include "session/ClientContainer.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/tests/hostile_server.h"

namespace {

using kyvsession::RipmFrame;
using kyvsession::THostileServer;

constexpr uint32_t kPresence = 1;           // type code of a status text
constexpr uint32_t kPersonal = (1u << 8) | 4u;  // a personal message

// The GUI side: what arrived. While the test does not run the event loop,
// the GUI thread takes nothing, as a busy one would.
struct TGui {
    void On(TIdJob* Job, bool&)
    {
        auto* m = static_cast<TRIPMJob*>(Job);
        ++Delivered;
        if (m->TypeCode == kPresence)
            Latest[m->Id] = m->Text;
        else
            Personal.push_back(m->MsgNumber);
    }
    int Delivered = 0;
    std::map<uint32_t, std::string> Latest;
    std::vector<uint32_t> Personal;
};

bool PumpUntil(const std::function<bool()>& Done, int Ms)
{
    QElapsedTimer t;
    t.start();
    while (!Done() && t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return Done();
}

// Waits with the GUI thread busy (no events run) until Done or Ms passed;
// *MaxPending gets the most jobs seen waiting for delivery meanwhile.
bool WaitWithoutGui(const std::function<bool()>& Done, int Ms, TOnlineClient* Session, int* MaxPending)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        *MaxPending = std::max(*MaxPending, Session->Delivery()->PendingCount());
        if (Done() || t.elapsed() >= Ms) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Done();
}

class HostileServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }

    void Start(THostileServer::TPush Push)
    {
        server_ = std::make_unique<THostileServer>(std::move(Push));
        session_ = std::make_unique<TOnlineClient>();
        session_->OnReceiveMessage = TReceiveMessageEvent(&gui_, &TGui::On);
        TIdBaseClient* s = session_->AddServer();
        s->Host = "127.0.0.1";
        s->Port = server_->Port();
        session_->SetUser(5001, std::string(32, 'p'));
        session_->SetStatusText("OnLine");
    }
    void TearDown() override
    {
        if (session_) session_->DisconnectAll();
        session_.reset();
        server_.reset();
    }

    TGui gui_;
    std::unique_ptr<THostileServer> server_;
    std::unique_ptr<TOnlineClient> session_;
};

TEST_F(HostileServerTest, PresenceFloodIsCoalescedAndTheNextLoginCompletes)
{
    constexpr int kContacts = 500;
    constexpr int kRecords = 2000000;
    std::atomic<bool> pushed{false};
    Start([&](int connection, const std::function<bool(std::string)>& send) {
        if (connection != 0) return;
        std::string batch;
        for (int i = 0; i < kRecords; ++i) {
            batch += RipmFrame(static_cast<uint32_t>(i + 1), 1000 + i % kContacts, kPresence, "s" + std::to_string(i));
            if (batch.size() > 64 * 1024 || i + 1 == kRecords) {
                if (!send(batch)) return;
                batch.clear();
            }
        }
        pushed = true;
    });
    // While the GUI takes nothing, the whole flood goes through: each
    // contact's presence waits once, its latest state only.
    int maxPending = 0;
    ASSERT_TRUE(WaitWithoutGui([&] { return pushed.load() || !server_->Failure().empty(); }, 900000, session_.get(),
                               &maxPending))
            << server_->Failure();
    ASSERT_TRUE(server_->Failure().empty()) << server_->Failure();
    WaitWithoutGui([&] { return session_->Delivery()->PendingCount() >= kContacts; }, 60000, session_.get(),
                   &maxPending);
    EXPECT_LE(maxPending, kContacts + 2);  // the contacts, the status confirmation
    // Coalescing keeps each contact's latest state, not the order between
    // contacts: the wait is over once every contact shows its last one.
    auto allLatest = [&] {
        if (static_cast<int>(gui_.Latest.size()) != kContacts)
            return false;
        for (int i = kRecords - kContacts; i < kRecords; ++i)
            if (gui_.Latest[1000 + i % kContacts] != "s" + std::to_string(i))
                return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil(allLatest, 120000));
    // What the socket buffers still held when the GUI woke arrives after
    // it, coalesced as it comes; the flood as a whole never reaches the GUI.
    EXPECT_LT(gui_.Delivered, kRecords / 10);
    ASSERT_TRUE(PumpUntil([&] { return session_->IsOnline(); }, 60000));

    // The server goes; the client logs in again, and that login is not
    // held up by anything left of the flood.
    server_->DropConnections();
    ASSERT_TRUE(PumpUntil([&] { return server_->Logins() >= 2; }, 60000));
    QElapsedTimer login;
    login.start();
    ASSERT_TRUE(PumpUntil([&] { return server_->Onlines() >= 2 && session_->IsOnline(); }, 60000));
    EXPECT_LT(login.elapsed(), 5000);
}

TEST_F(HostileServerTest, PersonalMessageFloodHoldsTheReaderBackAndLosesNothing)
{
    // 40 MB: more than the socket buffers of both ends hold.
    constexpr int kMessages = 20000;
    std::atomic<int> sent{0};
    Start([&](int connection, const std::function<bool(std::string)>& send) {
        if (connection != 0) return;
        for (int i = 0; i < kMessages; ++i) {
            if (!send(RipmFrame(static_cast<uint32_t>(i + 1), 1000 + i % 7, kPersonal, std::string(2000, 'm'))))
                return;
            ++sent;
        }
    });
    // The GUI takes nothing: the worker stops at the bound, and the
    // server's sending stops with it, short of the whole flood.
    int maxPending = 0;
    ASSERT_TRUE(WaitWithoutGui([&] { return session_->Delivery()->PendingCount() >= kDeliveryQueueLimit; }, 120000,
                               session_.get(), &maxPending));
    EXPECT_FALSE(WaitWithoutGui([&] { return sent.load() == kMessages; }, 3000, session_.get(), &maxPending));
    EXPECT_LE(maxPending, kDeliveryQueueLimit + 1);
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(gui_.Personal.size()) == kMessages; }, 300000))
            << gui_.Personal.size();
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(gui_.Personal[i], static_cast<uint32_t>(i + 1));
}

}  // namespace
