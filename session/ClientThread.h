#pragma once
// TIdClientThread: the worker thread of one server connection. It connects
// and logs in, then runs the connection's jobs one at a time, reads the
// frames the server sends between jobs (incoming messages, the server's
// C_END), and keeps an idle online session alive with C_OK every 20 s.
// Every finished job goes to the container's delivery thread.
//
// Lifetime: made and started by the container on the GUI thread and owned
// by its connection while it works; when it ends by itself, the container
// takes it back and frees it once it has finished. Its end and its error
// reach the container on the GUI thread.

#include <atomic>
#include <cstdint>
#include <exception>

#include "platform/core/thread.h"

class TIdBaseClient;
class TClientContainer;
class TIdJob;

// Idle time after which a keep-alive goes out, milliseconds.
constexpr uint32_t kKeepAliveIdleMs = 20000;
// How long the idle loop waits for incoming bytes, milliseconds.
constexpr int kIdleReadMs = 40;
// Step of the wait for room in the delivery list; the worker checks its
// stop request between steps.
constexpr uint32_t kDeliveryWaitStepMs = 50;

class TIdClientThread : public TThread {
public:
    TIdClientThread(TClientContainer* AContainer, TIdBaseClient* AConnection);

    TIdBaseClient* Connection() const { return FConnection; }
    // The worker running on the calling thread, nullptr elsewhere.
    static TIdClientThread* Current();

    // A stale worker was superseded, detached or told to stop: what it
    // reports afterwards is ignored. Set on the GUI thread.
    std::atomic<bool> Stale{false};
    // The error handler is attached (DisconnectAll detaches it).
    std::atomic<bool> ReportErrors{true};
    // Tick count of the last activity.
    std::atomic<uint64_t> LastActivity{0};

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    void RunSession();
    void HandOver(TIdJob* Job);
    void ReadIncoming();
    bool SkipUnexpectedFrame(uint8_t Cmd);

    TClientContainer* FContainer;
    TIdBaseClient* FConnection;
    std::exception_ptr FError;
};
