#include "session/ClientThread.h"

#include <memory>

#include "platform/core/clock.h"
#include "protocol/commands.h"
#include "session/ClientContainer.h"
#include "session/IdBaseClient.h"
#include "session/Jobs.h"

namespace {
thread_local TIdClientThread* tCurrentWorker = nullptr;
}

TIdClientThread::TIdClientThread(TClientContainer* AContainer, TIdBaseClient* AConnection)
    : FContainer(AContainer), FConnection(AConnection)
{
}

TIdClientThread* TIdClientThread::Current()
{
    return tCurrentWorker;
}

void TIdClientThread::Execute()
{
    tCurrentWorker = this;
    try {
        RunSession();
    } catch (...) {
        FError = std::current_exception();
        // The job that was running carries the failure back to its owner.
        if (TIdJob* job = FConnection->CurrentJob()) {
            // A session closed by the container (the user went offline or
            // changed) cancels the exchange that was running.
            if (Stale.load()) {
                job->SetError(esUser, 3);
            } else if (!job->HasError()) {
                try {
                    std::rethrow_exception(FError);
                } catch (const std::exception& e) {
                    job->SetErrorFromException(e);
                } catch (...) {
                    job->SetError(esNone, -1);
                }
            }
            HandOver(job);
        }
    }
}

// Ends on the GUI thread: the error first (when one ended the session and
// the handler is attached), then the end notice.
void TIdClientThread::DoTerminate()
{
    TClientContainer* container = FContainer;
    TIdBaseClient* connection = FConnection;
    std::exception_ptr error = FError;
    try {
        TThread::Synchronize(this, [this, container, connection, error] {
            if (error && ReportErrors.load() && !Stale.load())
                container->HandleThreadError(connection, this, error);
            container->ThreadTerminated(connection, this);
        });
    } catch (...) {
        // The GUI thread is gone (the application ends): nobody to tell.
    }
    tCurrentWorker = nullptr;
}

void TIdClientThread::HandOver(TIdJob* Job)
{
    if (Job->OnThreadDone) {
        bool stop = false;
        try {
            Job->OnThreadDone(Job, stop, this);
        } catch (...) {
        }
        if (stop)
            Terminate();
    }
    FConnection->SetCurrentJob(nullptr);
    // While the GUI thread is behind, nothing more is read from the socket:
    // the worker waits here for room (a job that only replaces a waiting
    // one of its key needs none). Told to stop, it hands the job over
    // anyway, so that stopping never waits on the GUI.
    TUnloadJobThread* delivery = FContainer->Delivery();
    while (!Terminated() && !delivery->WaitForRoom(Job, kDeliveryWaitStepMs)) {
    }
    delivery->Add(Job);
    LastActivity.store(GetTickCount64());
}

void TIdClientThread::RunSession()
{
    LastActivity.store(GetTickCount64());
    if (!FConnection->ConnectAndLogin())
        return;
    while (!Terminated()) {
        int remaining = 0;
        TIdJob* job = FConnection->CurrentJob();
        if (!job) {
            job = FConnection->TakeNextJob(&remaining);
            FConnection->SetCurrentJob(job);
        }
        if (job) {
            if (dynamic_cast<TIdDisconnectJob*>(job)) {
                // Freed here even when the farewell cannot be written.
                const std::unique_ptr<TIdJob> done(job);
                FConnection->SetCurrentJob(nullptr);
                if (FConnection->Connected()) {
                    const char zeros[8] = {};
                    FConnection->WriteFrame(C_END, zeros, sizeof zeros, "disconnect");
                    FConnection->Disconnect();
                }
                return;
            }
            FConnection->RunJob(job, true);
            HandOver(job);
            if (!FConnection->CheckForDisconnect())
                break;  // the disconnect notice has told the container
            if (remaining > 0)
                continue;
        }
        if (FConnection->BufferedBytes() == 0)
            FConnection->WaitForData(kIdleReadMs);
        if (FConnection->BufferedBytes() == 0) {
            if (!FConnection->CheckForDisconnect())
                break;
            uint64_t now = GetTickCount64();
            uint64_t last = LastActivity.load();
            if (now > last && now - last > kKeepAliveIdleMs) {
                LastActivity.store(now);
                if (FConnection->Connected() && FContainer->KeepAlive.load())
                    FConnection->AddJob(new TKeepConnectJob());
            }
        }
        ReadIncoming();
        if (!FConnection->Connected())
            break;
    }
}

// Reads past a command that came between jobs when its frame has a fixed
// size (the keep-alive and check bytes, a late error or confirmation); false
// for any other byte, whose frame cannot be told from the next command.
bool TIdClientThread::SkipUnexpectedFrame(uint8_t Cmd)
{
    switch (Cmd) {
    case C_OK:
    case C_CHECK:
        return true;
    case C_ERROR:
        FConnection->ReadData(12, "Error");
        return true;
    case C_CIPM:
        FConnection->ReadData(24, "CIPM");
        return true;
    default:
        return false;
    }
}

// The frames the server sends between jobs.
void TIdClientThread::ReadIncoming()
{
    while (!Terminated() && FConnection->Connected() && FConnection->BufferedBytes() > 0) {
        uint8_t cmd = FConnection->ReadCommand();
        if (cmd == C_END) {
            uint32_t code = FConnection->ReadWord("end");
            throw TEndWorkException(static_cast<int>(code));
        }
        if (cmd == C_RIPM) {
            auto* rip = new TRIPMJob();
            rip->Confirm = true;
            FConnection->SetCurrentJob(rip);
            FConnection->RunJob(rip, true);
            HandOver(rip);
            continue;
        }
        FConnection->Log("Unexpected CMD=" + kyv_cmd_label(cmd));
        if (!SkipUnexpectedFrame(cmd)) {
            // Nothing tells where this frame ends: the session fails with
            // client error 1 (the error handler closes the socket) and the
            // next one starts clean.
            throw EBadCommandError("Unexpected CMD=" + kyv_cmd_label(cmd));
        }
    }
}
