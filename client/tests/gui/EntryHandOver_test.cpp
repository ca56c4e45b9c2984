// The entry's hand-over path in one process: the single-instance listener
// on a real Unix socket hands each frame to the GUI thread through the gate
// and answers what the GUI answered; stopping the gate releases a waiting
// listener; a start whose hub cannot open its log never listens.

#include "client/ClientEntry.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SDK/UnitPath.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/tests/gui/HubTestEnv.h"
#include "platform/core/cp1251.h"
#include "platform/os/instance.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tray.h"
#include "platform/ui/tests/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder tree, so sockets, logs and settings never meet those of a real
// user or of another test.
class EntryTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The terminated flag lives in the shared Application object, so it is cleared before and
        // after each test.
        Application->ResetTerminated();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kyv_entry_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Root = tmpl;
        fs::create_directories(Root + "/run");
        // The runtime folder must be open to its owner alone, and create_directories may leave it
        // wider, depending on the umask.
        chmod((Root + "/run").c_str(), 0700);
        Dir = Root + "/run/kyvcenter/";
        ASSERT_TRUE(os_instance_folder_ok(Dir, true));
    }
    void TearDown() override
    {
        Application->ResetTerminated();
        // With an error code remove_all does not throw, so a failed clean-up cannot keep the base
        // class's TearDown from running.
        std::error_code ec;
        fs::remove_all(Root, ec);
        UiTest::TearDown();
    }
    std::string Root;
    std::string Dir;
};

TEST_F(EntryTest, HandOverRunsOnTheGuiThreadAndAnswersItsResult)
{
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> calls{0};
    bool onGui = false;
    std::string got;
    THandOverGate gate([&](uint32_t msg, const std::string& payload) -> int32_t {
        ++calls;
        onGui = std::this_thread::get_id() == gui;
        got = payload;
        return msg == kHubMsgCommandLine ? static_cast<int32_t>(msg) : 0;
    });
    TSingleInstance instance(Dir);
    ASSERT_EQ(instance.Acquire(), TInstanceState::kFirst);
    // This callback runs on the listener's thread and blocks in gate.Call until the GUI thread has
    // answered.
    ASSERT_TRUE(instance.Listen([&gate](uint32_t m, const std::string& p) { return gate.Call(m, p); }));

    std::atomic<bool> done{false};
    THandOverStatus status = THandOverStatus::kRefused;
    int32_t answer = 0;
    // The second start needs its own thread. Made here, the call would wait for an answer that
    // only this thread can give.
    std::thread second([&] {
        status = os_hand_over(Dir, kHubMsgCommandLine, std::string("-A b ") + '\0', &answer);
        done = true;
    });
    // The wait keeps the event loop running, and that is where the queued call reaches the
    // handler.
    EXPECT_TRUE(uitest::WaitFor([&] { return done.load(); }, 15000));
    // status and answer are plain variables written by the other thread, so they are read only
    // after the join.
    second.join();
    EXPECT_EQ(status, THandOverStatus::kAnswered);
    // The handler returns the message number, so the literal also pins the value of
    // kHubMsgCommandLine.
    EXPECT_EQ(answer, 1139);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onGui);
    // The payload ends in a zero byte, which must arrive too; comparing as C strings would miss
    // its loss.
    EXPECT_EQ(got, std::string("-A b ") + '\0');
    // The gate stops first because the listener may be waiting inside it; stopping the instance
    // first could wait for that thread.
    gate.Stop();
    instance.Stop();
}

TEST_F(EntryTest, StoppedGateReleasesAWaitingListener)
{
    std::atomic<int> calls{0};
    THandOverGate gate([&](uint32_t, const std::string&) -> int32_t {
        ++calls;
        return 1139;
    });
    std::atomic<bool> threw{false}, finished{false};
    std::thread listener([&] {
        try {
            gate.Call(kHubMsgCommandLine, "x");
        } catch (const std::exception&) {
            threw = true;
        }
        finished = true;
    });
    // The GUI thread does not run the queued call: it stops the gate, as
    // the program does before it stops the listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished.load());
    gate.Stop();
    listener.join();
    EXPECT_TRUE(threw.load());
    // The call queued before the stop is still in the event queue and is delivered now, when it
    // must do nothing.
    uitest::ProcessEvents();
    EXPECT_EQ(calls.load(), 0) << "a stopped gate runs no handler";
    // After the stop a call throws at once; it neither waits nor runs the handler.
    EXPECT_THROW(gate.Call(kHubMsgCommandLine, "x"), std::exception);
}

TEST_F(EntryTest, StartWithoutLogNeverListens)
{
    TEnvVar runtime("XDG_RUNTIME_DIR", Root + "/run");
    TEnvVar data("XDG_DATA_HOME", Root + "/data");
    TEnvVar config("XDG_CONFIG_HOME", Root + "/config");
    SetCommandLineParams({"kyvcenter"});
    // Read after XDG_DATA_HOME is set, so the path lies under the test's folder.
    const std::string logFile = GetDataFolder() + "KYV-Center.log";
    fs::create_directories(cp1251_to_utf8(logFile));  // a folder: the log cannot open
    TSilentHubPrompt prompt;
    SetHubPrompt(&prompt);
    TRecordingTrayBackend tray;
    SetTrayBackend(&tray);
    // argv needs writable characters, which a string literal does not give.
    static char arg0[] = "kyvcenter";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(RunClient(1, argv), 1);
    EXPECT_EQ(prompt.Errors.size(), 1u);
    EXPECT_FALSE(fs::exists(Dir + "socket")) << "no listening without the hub";
    EXPECT_EQ(KYVForm(), nullptr);
    // The prompt and the tray are local objects, so both are taken out of the global hooks before
    // they are destroyed.
    SetTrayBackend(nullptr);
    SetHubPrompt(nullptr);
    SetCommandLineParams({"kyvcenter"});
}

TEST_F(EntryTest, MessageBoxesOfTheEntry)
{
    struct TRow {
        const char* Name;
        std::string Text, Caption;
        bool Error;
    };
    const TRow rows[] = {
        {"entry_not_answering", W("Приложение уже запущено но не отвечает"), W("Тивокс"), false},
        {"entry_start_failed", W("Нет доступа к файлу \"/home/user/.local/share/kyv-center/KYV-Center.log\""),
         W("Сообщение об ошибке"), true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TForm* box = CreateEntryMessage(row.Text, row.Caption, row.Error);
        EXPECT_EQ(box->Caption(), row.Caption);
        auto* message = dynamic_cast<TLabel*>(box->FindComponent("Message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->Caption(), row.Text);
        EXPECT_NE(box->FindComponent("OK"), nullptr);
        // The whole text fits the box.
        EXPECT_LE(message->Left() + message->Width(), box->ClientWidth());
        box->Show();
        uitest::ProcessEvents();
        uitest::SaveScreenshot(uitest::Render(box), row.Name);
        box->Free();
    }
}

}  // namespace
