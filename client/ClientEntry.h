#pragma once
// The client program's entry: one copy per runtime folder. A start with
// -SUPPORTMAIL only mails the log file. A second start hands its command
// line to the running copy over the single-instance socket and ends. The
// first start makes the hidden hub form, starts listening for other copies
// once the hub is set up, starts the login and runs the event loop.
//
// Main (GUI) thread, except THandOverGate::Call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TForm;

// Runs the program; answers the process's exit code.
int RunClient(int argc, char** argv);

// What the program sets up before its first window: the Russian texts of
// the standard dialogs (and Qt's own translations), the layout store that
// keeps every window's and list's layout in the user's profile, and the
// message that tells the user a document or link could not be opened
// (from any thread: it is shown on the GUI thread). GUI thread, after the
// application object exists.
void InstallProgramServices();

// Shows the warning that a document or link could not be opened, with its
// text naming the address so the user can open it by hand. Any thread: it
// is shown on the GUI thread, after the caller's event has run.
void ReportOpenFailure(const std::string& Caption, const std::string& Text);

// Opens a web or mail link with the desktop's program; when it cannot be
// opened, now or once the desktop's opener has tried, the user is told so
// with the address (ReportOpenFailure). False for a link refused or not
// started.
bool OpenLinkOrReport(const std::string& Url, bool FromOutside);

// The entry's message box (not shown; the caller shows and frees it): the
// text with an OK button under the caption; the error icon for a failed
// start, the warning icon for a running copy that does not answer.
TForm* CreateEntryMessage(const std::string& Text, const std::string& Caption, bool Error);

// Passes the hand-overs of the single-instance listener (its own thread) to
// the GUI thread and waits for the GUI's answer, as a blocking queued call.
// Stop releases a waiting listener without an answer, so stopping the
// listener from the GUI thread never waits on the GUI thread itself.
class THandOverGate {
public:
    using THandler = std::function<int32_t(uint32_t Msg, const std::string& Payload)>;
    // Handler runs on the GUI thread.
    explicit THandOverGate(THandler Handler);
    // Stops the gate.
    ~THandOverGate();
    THandOverGate(const THandOverGate&) = delete;
    THandOverGate& operator=(const THandOverGate&) = delete;

    // Listener thread: queues the handler on the GUI thread and answers its
    // result. Raises when the gate stopped before the GUI answered.
    int32_t Call(uint32_t Msg, const std::string& Payload);
    // GUI thread: no handler runs any more; waiting calls raise.
    void Stop();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

// SIGTERM and SIGINT reach the GUI thread through a self-pipe and run
// OnStop there (the program closes every form it can and ends). Installed
// once; a later call replaces OnStop. GUI thread, after the application
// object exists.
void InstallStopSignals(std::function<void()> OnStop);

// What a stop signal does in the client: CloseAllForms of the hub (a form
// that refuses does not keep the program alive), then the application ends.
void StopOnSignal();
