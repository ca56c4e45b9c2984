// The program against a hostile server of the test suite, which speaks as
// the message server (the protocol does not authenticate it): catalogue
// records naming the catalogues 0x7FFFFFFF and 2^28 and a user whose name
// has 60,000 characters are dropped or cut, the program stays responsive
// (its GUI thread answers a second start's hand-over) and within 100 MB of
// its memory at rest; under a presence flood it still honours SIGTERM.
// Runs under the test build's AddressSanitizer and UndefinedBehaviorSanitizer:
// any report ends the program with an error, which the test sees.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogStore.h"
#include "catalogue/tests/record_builders.h"
#include "client/tests/client_folders.h"
#include "platform/core/inifile.h"
#include "platform/core/tests/read_file.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/os/instance.h"
#include "server/tests/kyvd_proc.h"
#include "session/LoginService.h"
#include "session/tests/hostile_server.h"

namespace fs = std::filesystem;

namespace {

using kyvsession::RipmFrame;
using kyvsession::THostileServer;

constexpr uint32_t kUser = 1001;
constexpr uint32_t kContact = 1002;
constexpr uint32_t kCatalogueMessage = (1005u << 8) | 8u;  // section 0, kind 8

// Resident memory of a process in kilobytes, -1 when unreadable.
long ResidentKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class HostileServerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kyv_hostile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        data_ = MakeClientFolders(dir_);
        fs::create_directories(data_ + std::to_string(kUser));
    }
    void TearDown() override
    {
        unsetenv("KYV_PROTECT_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string ProgramLog() const { return ReadFile(data_ + "KYV-Center.log"); }
    // Starts the program logged in to the server on port, with the contact
    // in its list.
    void StartProgram(int port)
    {
        setenv("KYV_PROTECT_DIR", (dir_ + "/config/kyv").c_str(), 1);
        {
            std::ofstream ini(data_ + "kyv-center.ini");
            ini << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                << "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port=" << port << "\r\n";
        }
        {
            TIniFile ini(data_ + "kyv-center.ini");
            ASSERT_TRUE(SaveLogin(ini, "hostile", std::string(16, 'p'), kUser, true));
        }
        std::ofstream(data_ + std::to_string(kUser) + "/profile.dat", std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Local\r\n" << kContact << "=\r\n";
        // A small quarantine, so that what the sanitizer keeps of freed
        // memory does not count as the program's own.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The program finds its SQL scripts beside it or, from a build, two
        // folders above where it runs (the build's own relative paths).
        fs::create_directories(dir_ + "/w/w");
        fs::create_directory_symlink(fs::path(KYV_SOURCE_DIR) / "res", dir_ + "/res");
        program_.StartProgram(KYVCENTER_PATH, {}, dir_ + "/w/w", "kyvcenter.txt",
                              {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir_ + "/run",
                               "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CONFIG_HOME=" + dir_ + "/config",
                               "KYV_PROTECT_DIR=" + dir_ + "/config/kyv",
                               std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                       "quarantine_size_mb=8"});
    }
    // How long the program's GUI thread takes to answer a hand-over, in ms;
    // -1 when it does not answer within 20 s.
    long HandOverMs()
    {
        const std::string old = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
        const std::string instance = os_instance_dir();
        if (old.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
        int32_t answer = 0;
        const auto start = std::chrono::steady_clock::now();
        if (os_hand_over(instance, kHandOverCommandLine, "", &answer, 20000) != THandOverStatus::kAnswered) return -1;
        return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    // The median of five hand-overs.
    long MedianHandOverMs()
    {
        std::vector<long> ms;
        for (int i = 0; i < 5; ++i) ms.push_back(HandOverMs());
        std::sort(ms.begin(), ms.end());
        return ms.front() < 0 ? -1 : ms[2];
    }

    std::string dir_, data_;
    ChildProc program_;
};

TEST_F(HostileServerE2E, HostileCatalogueRecordsAndAPresenceFlood)
{
    using namespace kyvcat_test;
    std::atomic<bool> release{false}, flood{false}, pushed{false};
    const std::string longName(60000, 'n');
    THostileServer server([&](int connection, const std::function<bool(std::string)>& send) {
        if (connection != 0) return;
        while (!release) {
            if (!send(std::string())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Catalogue messages from sender 0, as only the server sends them.
        const std::string records[] = {Msg(1005, CatRec(kStoreOpAdd, 0x7FFFFFFF, "x")),
                                       Msg(1005, CatRec(kStoreOpAdd, 1 << 28, "y")),
                                       Msg(1005, ElRec(kStoreOpAdd, 2, kContact, longName, "<name>n</name>"))};
        uint32_t number = 1;
        for (const std::string& r : records)
            if (!send(RipmFrame(number++, 0, kCatalogueMessage, r))) return;
        while (!flood) {
            if (!send(std::string())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A presence flood of a few contacts, until the connection ends.
        std::string batch;
        for (uint32_t i = 0;; ++i) {
            batch += RipmFrame(1000 + i, 1002 + i % 50, 1, i % 2 ? "OnLine" : "AWAY");
            if (batch.size() > 32 * 1024) {
                if (!send(batch)) return;
                batch.clear();
                pushed = true;
            }
        }
    });
    StartProgram(server.Port());
    ASSERT_TRUE(WaitFor([&] { return server.Onlines() >= 1; }, 120000)) << ProgramLog() << program_.Stderr();
    // At rest: online, the main window answering.
    ASSERT_GE(MedianHandOverMs(), 0) << program_.Stderr();
    const long rest = ResidentKb(program_.pid);
    ASSERT_GT(rest, 0);

    release = true;
    ASSERT_TRUE(WaitFor(
            [&] {
                const std::string log = ProgramLog();
                return log.find("catalogue id 2147483647 out of range") != std::string::npos &&
                       log.find("catalogue id 268435456 out of range") != std::string::npos;
            },
            120000))
            << ProgramLog() << program_.Stderr();
    // The long name is stored cut to its column.
    ASSERT_TRUE(WaitFor(
            [&] {
                const std::string file = data_ + kCatalogDbFileName;
                if (!fs::exists(file)) return false;
                TADOSimpleBridge db(file);
                if (!db.Connect()) return false;
                TBridgeSelect q(&db);
                q.Open("SELECT EL_NAME FROM ELEMENTS WHERE EL_CAT_ID=2 AND EL_ID=?", {static_cast<int>(kContact)});
                return !q.Eof() && q.FieldAsString(0) == longName.substr(0, kStoreNameMaxLength);
            },
            120000))
            << ProgramLog();
    const long answered = MedianHandOverMs();
    EXPECT_GE(answered, 0) << program_.Stderr();
    EXPECT_LT(answered, 1000);
    EXPECT_LT(ResidentKb(program_.pid) - rest, 100 * 1024);

    // Under a presence flood the program still answers and honours SIGTERM.
    flood = true;
    ASSERT_TRUE(WaitFor([&] { return pushed.load(); }, 60000));
    EXPECT_GE(MedianHandOverMs(), 0);
    EXPECT_LT(ResidentKb(program_.pid) - rest, 100 * 1024);
    ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return ProgramLog().find("Stop signal") != std::string::npos; }, 5000));
    EXPECT_EQ(program_.Wait(120000), 0) << program_.Stderr();
    EXPECT_EQ(program_.Stderr().find("runtime error"), std::string::npos) << program_.Stderr();
    EXPECT_EQ(program_.Stderr().find("AddressSanitizer"), std::string::npos) << program_.Stderr();
    EXPECT_TRUE(server.Failure().empty()) << server.Failure();
}

}  // namespace
