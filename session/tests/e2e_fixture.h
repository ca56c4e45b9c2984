// The client's side of the end-to-end tests against the real kyvd: one Qt
// event loop for the suite, sessions of users to the fixture's server, and
// running the event loop until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/tests/qt_test_app.h"
#include "server/tests/kyvd_fixture.h"
#include "session/OnlineClient.h"

namespace kyvsession {

class TSessionE2EFixture : public kyvtest::KyvdFixture {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }

    // A session of user Uid to the fixture's kyvd on loopback; its
    // credential is the 16-byte password followed by the 16-byte key. The
    // fixture owns it (sessions_); it is not started.
    TOnlineClient* AddSession(uint32_t Uid, const uint8_t Pass[16], const uint8_t Key[16])
    {
        auto s = std::make_unique<TOnlineClient>();
        TIdBaseClient* c = s->AddServer();
        c->Host = "127.0.0.1";
        c->Port = port_;
        std::string credential(reinterpret_cast<const char*>(Pass), 16);
        credential.append(reinterpret_cast<const char*>(Key), 16);
        s->SetUser(Uid, credential);
        sessions_.push_back(std::move(s));
        return sessions_.back().get();
    }

    // AddSession, set online, and the event loop run until it is (30 s at
    // the most; a failure is reported with the server's log).
    TOnlineClient* OnlineSession(uint32_t Uid, const uint8_t Pass[16], const uint8_t Key[16])
    {
        TOnlineClient* s = AddSession(Uid, Pass, Key);
        s->SetStatusText("OnLine");
        EXPECT_TRUE(PumpEventsUntil([&] { return s->IsOnline(); }, 30000)) << Log();
        return s;
    }

    // Frees one of the fixture's sessions (its connection ends).
    void DropSession(TOnlineClient* Session)
    {
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->get() == Session) {
                sessions_.erase(it);
                return;
            }
    }

    // Runs the event loop until Done() holds or TimeoutMs have passed;
    // answers Done().
    static bool PumpEventsUntil(const std::function<bool()>& Done, int TimeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!Done() && t.elapsed() < TimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return Done();
    }

    std::vector<std::unique_ptr<TOnlineClient>> sessions_;
};

}  // namespace kyvsession
