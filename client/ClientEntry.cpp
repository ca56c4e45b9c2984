// The client program's entry and single instance.

#include "client/ClientEntry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "client/settings/AutoUpdater.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/SupportMail.h"
#include "client/FormLogin.h"
#include "client/KYVForm.h"
#include "client/LayoutSettings.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/os/instance.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"
#include "platform/ui/dialogs.h"

// ---------------------------------------------------------------- hand-over gate

struct THandOverGate::TState {
    // Lock guards Stopping and the Done and Answer of each waiting call. Handler needs no lock: it
    // is set before the state is shared and afterwards read on the GUI thread.
    std::mutex Lock;
    std::condition_variable Answered;
    bool Stopping = false;
    THandler Handler;  // GUI thread
};

THandOverGate::THandOverGate(THandler Handler) : FState(std::make_shared<TState>())
{
    FState->Handler = std::move(Handler);
}

THandOverGate::~THandOverGate() { Stop(); }

// The answer travels through a heap-allocated TCall that this thread and the queued lambda share,
// as they do the gate's state. If Stop releases the listener first, the lambda may still run
// later, even after the gate is destroyed, and must find both objects alive. A call from the GUI
// thread would block the very event loop that has to answer it.
int32_t THandOverGate::Call(uint32_t Msg, const std::string& Payload)
{
    struct TCall {
        bool Done = false;
        int32_t Answer = 0;
    };
    auto call = std::make_shared<TCall>();
    std::shared_ptr<TState> state = FState;
    {
        std::lock_guard<std::mutex> g(state->Lock);
        if (state->Stopping)
            throw std::runtime_error("hand-over gate stopped");
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        throw std::runtime_error("no application");
    QMetaObject::invokeMethod(
        app,
        [state, call, Msg, Payload] {
            int32_t answer = 0;
            bool run;
            {
                std::lock_guard<std::mutex> g(state->Lock);
                // The flag is looked at again because Stop may have come between the queueing and
                // this event. The lock is dropped before the handler runs, since a handler that
                // led to Stop would otherwise lock the same mutex twice.
                run = !state->Stopping;
            }
            // A throw must not leave the listener waiting: the copy that
            // asked then counts this one as not answering.
            bool ok = false;
            if (run) {
                try {
                    answer = state->Handler(Msg, Payload);
                    ok = true;
                } catch (const std::exception& e) {
                    WriteLog(std::string("HandOver ") + e.what());
                } catch (...) {
                    WriteLog("HandOver failed");
                }
            }
            std::lock_guard<std::mutex> g(state->Lock);
            if (ok) {
                call->Answer = answer;
                call->Done = true;
            } else {
                // A handler that threw or was skipped still completes the call, with -1 as its
                // answer, so the waiting thread returns instead of hanging.
                call->Answer = -1;
                call->Done = true;
            }
            state->Answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(state->Lock);
    // All calls of the gate share one condition variable, so the test tells this call's answer
    // from another's and from a spurious wake-up.
    state->Answered.wait(g, [&] { return call->Done || state->Stopping; });
    if (!call->Done)
        throw std::runtime_error("hand-over gate stopped");
    return call->Answer;
}

// May be called repeatedly: RunClient calls it and the destructor does so again. Setting the flag
// under the lock ensures that a caller about to wait either sees it or gets the notification.
void THandOverGate::Stop()
{
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Stopping = true;
    FState->Answered.notify_all();
}

// ---------------------------------------------------------------- stop signals

namespace {

int g_signalPipe[2] = {-1, -1};
std::function<void()> g_onStop;
QSocketNotifier* g_signalNotifier = nullptr;

// Runs in signal context, where just a few functions may be called; write is one of them. errno is
// restored because the signal may land between a failed call and the reading of its error. If the
// pipe is full the byte is lost harmlessly, as others are already waiting to wake the notifier.
void SignalToPipe(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void InstallStopSignals(std::function<void()> OnStop)
{
    // Stored before the early return, so a later call swaps the callback and leaves the pipe and
    // notifier as they are.
    g_onStop = std::move(OnStop);
    if (g_signalNotifier)
        return;
    // The read end must not block: the drain loop below ends when read fails on an empty pipe, and
    // a blocking read would freeze the GUI there.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        WriteLog("stop signals: pipe2 failed");
        return;
    }
    g_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_signalNotifier, &QSocketNotifier::activated, [] {
        char buf[64];
        // Empties the pipe before calling back, so signals that arrived together count as one. Two
        // quick SIGTERMs leave two bytes, one read takes both and g_onStop runs once.
        while (read(g_signalPipe[0], buf, sizeof(buf)) > 0) {
        }
        if (g_onStop)
            g_onStop();
    });
    // The handlers go in last, when the pipe and its notifier are ready to carry a signal.
    // SA_RESTART lets restartable system calls resume instead of failing with EINTR elsewhere in
    // the program.
    struct sigaction sa {};
    sa.sa_handler = SignalToPipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void StopOnSignal()
{
    WriteLog("Stop signal");
    if (TKYVForm* hub = KYVForm()) {
        if (!hub->CloseAllForms(nullptr, false))
            WriteLog("Stop signal: a window refused to close; the program ends anyway");
    }
    Application->Terminate();
}

// ---------------------------------------------------------------- entry

TForm* CreateEntryMessage(const std::string& Text, const std::string& Caption, bool Error)
{
    TForm* dialog = CreateMessageDialog(Text, Error ? mtError : mtWarning, TMsgDlgButtons() << mbOK);
    dialog->SetCaption(Caption);
    return dialog;
}

void ReportOpenFailure(const std::string& Caption, const std::string& Text)
{
    PostMessageDialog(Caption, Text, mtWarning);
}

namespace {

void ReportLinkNotOpened(const std::string& Url)
{
    ReportOpenFailure(W("Тивокс"), W("Не удалось открыть ссылку. Её можно открыть в браузере вручную:") +
                                       "\r\n\r\n" + Url);
}

}  // namespace

// Failure can show at two moments: the opener returns false at once, or it starts and reports
// later through the callback. Both lead to the same message.
bool OpenLinkOrReport(const std::string& Url, bool FromOutside)
{
    const bool started = os_open_document(Url, FromOutside ? os_open_origin::outside : os_open_origin::own,
                                          &ReportLinkNotOpened);
    if (!started)
        ReportLinkNotOpened(Url);
    return started;
}

void InstallProgramServices()
{
    InstallRussianCaptions();
    RegisterLayoutSettings();
    SetShellErrorReporter(&ReportOpenFailure);
}

namespace {

void ShowEntryMessage(const std::string& text, const std::string& caption, bool error)
{
    TForm* dialog = CreateEntryMessage(text, caption, error);
    dialog->ShowModal();
    dialog->Free();
}

void PrintError(const std::string& text)
{
    std::fprintf(stderr, "kyvcenter: %s\n", text.c_str());
}

// A second start: the command line goes to the running copy.
int SecondStart(const std::string& dir)
{
    std::string text = GetCommandLineText();
    // size() does not count a string's own terminator, so the zero is added as a real byte to be
    // part of the payload.
    text.push_back('\0');
    int32_t answer = 0;
    switch (os_hand_over(dir, kHubMsgCommandLine, text, &answer)) {
        case THandOverStatus::kAnswered:
            // The running copy confirms by answering with the message number itself. A different
            // answer falls through to the same warning as no answer, and the exit code is still 0.
            if (answer == static_cast<int32_t>(kHubMsgCommandLine))
                return 0;
            break;
        case THandOverStatus::kNotAnswering:
            break;
        case THandOverStatus::kNotListening:
            // The first copy is still starting: it shows itself soon.
            return 0;
        case THandOverStatus::kRefused:
            PrintError("the runtime folder " + dir + " is not private to this user");
            return 1;
    }
    ShowEntryMessage(W("Приложение уже запущено но не отвечает"), W("Тивокс"), false);
    return 0;
}

// The support address a -SUPPORTMAIL start uses when it names none.
void ReadSupportMailAddress()
{
    TIniFile ini(cp1251_to_utf8(GetIniFilePath()));
    SetSupportMailDefaultAddress(ini.ReadString("KYV_Settings", "SupportEmail", ""));
}

}  // namespace

int RunClient(int argc, char** argv)
{
    SetCommandLine(argc, argv);
    Application->Initialize(&argc, argv);
    InstallProgramServices();

    // The default address must be in place before SendSupportMail uses it. Both come ahead of the
    // instance check, so a start that mails the log works while another copy is running.
    ReadSupportMailAddress();
    if (SendSupportMail())
        return 0;

    const std::string dir = os_instance_dir();
    if (dir.empty()) {
        PrintError("XDG_RUNTIME_DIR is not set to an absolute folder; one copy per user cannot be kept");
        return 1;
    }
    TSingleInstance instance(dir);
    switch (instance.Acquire()) {
        case TInstanceState::kFirst:
            break;
        case TInstanceState::kRunning:
            return SecondStart(dir);
        case TInstanceState::kFailed:
            PrintError("the runtime folder " + dir + " cannot be used");
            return 1;
    }

    // A tray tool: no taskbar button, the hidden hub is never shown, and
    // closing the last window (the login window, say) does not end it; it
    // ends when told to (the login window with no account, 1174, a stop
    // signal).
    Application->SetHintHidePause(Application->HintHidePause() * 2);
    Application->SetShowMainForm(false);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The hub is looked up at each message instead of being captured, since it does not exist yet
    // when the gate is made. Without a hub the answer is 0.
    THandOverGate gate([](uint32_t msg, const std::string& payload) -> int32_t {
        TKYVForm* hub = KYVForm();
        return hub ? hub->HandleCopyMessage(msg, payload) : 0;
    });
    TKYVForm* hub = nullptr;
    int code = 0;
    try {
        hub = new TKYVForm(Application);
        Application->SetMainForm(hub);
        hub->AfterConstruction();
        // Listening starts after the setup has finished, so a message from another copy does not
        // reach a half-built hub. A failure to listen is just logged: the program goes on without
        // taking command lines from later starts.
        if (hub->SetupFinished()) {
            std::string error;
            if (!instance.Listen([&gate](uint32_t msg, const std::string& payload) { return gate.Call(msg, payload); },
                                 &error))
                WriteLog("Single instance: not listening: " + error);
            InstallStopSignals(StopOnSignal);
#ifndef QT_NO_SESSIONMANAGER
            if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                QObject::connect(gui, &QGuiApplication::commitDataRequest, [](QSessionManager& manager) {
                    TKYVForm* h = KYVForm();
                    // Cancelling is a question to the user, so it needs the
                    // session manager's leave to interact.
                    if (h && !h->QueryEndSession() && manager.allowsInteraction()) {
                        // allowsInteraction is asked only when the hub refuses to close. Once
                        // granted, the permission is held until release, so it is given back after
                        // cancelling for other programs to use.
                        manager.cancel();
                        manager.release();
                    }
                });
            }
#endif
            StartLogin(hub->FRegContainer);
        } else {
            code = 1;
        }
    } catch (const std::exception& e) {
        ShowEntryMessage(e.what(), W("Сообщение об ошибке"), true);
        // The event loop is skipped after an error, but the clean-up below still runs because
        // control falls through with code 1.
        Application->Terminate();
        code = 1;
    }
    if (code == 0)
        Application->Run();

    // The gate stops before the listener. The listener thread may be waiting in Call for an event
    // that this thread no longer runs, and stopping it first could wait on that thread for good.
    gate.Stop();
    instance.Stop();
    // hub stays null when its constructor threw, but is set when a later start step threw, so a
    // partly started hub is freed here too.
    if (hub) {
        hub->Free();
        Application->SetMainForm(nullptr);
    }
    // The last clean-up step: a downloaded update the user chose to install
    // is shown in its folder (the program never runs it).
    ShowPendingUpdatePackage();
    return code;
}
