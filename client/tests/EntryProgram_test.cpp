// The real kyvcenter program on Qt's offscreen platform, each run with its
// own runtime, data and settings folders: a second start hands its command
// line to the first and exits 0; frames that are not hand-overs are dropped
// and the program goes on; SIGTERM ends it with exit code 0.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/client_folders.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class EntryProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kyv_prog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Root = tmpl;
        MakeClientFolders(Root);
        Socket = Root + "/run/kyvcenter/socket";
        Log = Root + "/data/kyv-center/KYV-Center.log";
    }
    void TearDown() override
    {
        for (pid_t pid : Running)
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    // Starts the program with its own folders and the given arguments.
    pid_t Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 ||
                v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
                continue;
            env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + Root + "/run");
        env.push_back("XDG_DATA_HOME=" + Root + "/data");
        env.push_back("XDG_CONFIG_HOME=" + Root + "/config");
        std::vector<std::string> argv{KYVCENTER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, KYVCENTER_PATH, nullptr, nullptr, a.data(), e.data()) != 0)
            return -1;
        Running.push_back(pid);
        return pid;
    }
    // The exit code, or -1 when the process did not end in time (or was
    // killed by a signal).
    int WaitExit(pid_t pid, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                std::erase(Running, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    bool WaitFor(const std::function<bool()>& cond, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!cond()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string LogText() const
    {
        std::ifstream in(Log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int LogCount(const std::string& text) const
    {
        const std::string log = LogText();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Sends raw bytes to the running copy's socket; true when it closed the
    // connection without answering.
    bool DroppedWithoutAnswer(const std::string& bytes)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, Socket.c_str(), sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return false;
        }
        [[maybe_unused]] ssize_t w = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        bool dropped = false;
        if (poll(&p, 1, 15000) > 0) {
            char c;
            dropped = recv(fd, &c, 1, 0) <= 0;
        }
        close(fd);
        return dropped;
    }

    std::string Root, Socket, Log;
    std::vector<pid_t> Running;
};

TEST_F(EntryProgramTest, SecondStartHandsOverAndSigtermEndsTheFirst)
{
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Socket); }, 60)) << "the first copy listens once set up";
    EXPECT_EQ(fs::status(Socket).type(), fs::file_type::socket);

    // A second start with parameters: it ends at once with 0, the first
    // took the command line ("-SHOW x y " is 10 bytes).
    const pid_t second = Start({"-SHOW", "x y"});
    EXPECT_EQ(WaitExit(second, 60), 0);
    EXPECT_TRUE(WaitFor([&] { return LogCount("Command line handed over, 10 bytes") == 1; }, 10));

    // Frames that are not hand-overs: oversize and short, dropped unanswered.
    std::string oversize = "\x73\x04\x00\x00";
    oversize += std::string("\x00\x00\x10\x00", 4);  // 1 MB announced
    EXPECT_TRUE(DroppedWithoutAnswer(oversize));
    EXPECT_TRUE(DroppedWithoutAnswer(std::string("\x73\x04", 2)));

    // The program goes on: a third start is handed over as well.
    const pid_t third = Start({});
    EXPECT_EQ(WaitExit(third, 60), 0);
    EXPECT_TRUE(WaitFor([&] { return LogCount("Command line handed over, 0 bytes") == 1; }, 10));
    EXPECT_EQ(WaitExit(first, 0), -1) << "the first copy still runs";

    // SIGTERM: everything is closed and freed, exit code 0.
    ASSERT_EQ(kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitExit(first, 60), 0);
    EXPECT_EQ(LogCount("Stop signal"), 1);
    EXPECT_EQ(LogCount("Memory gona be free"), 1);
    EXPECT_FALSE(fs::exists(Socket)) << "the socket goes with the program";
}

}  // namespace
