// libFuzzer target for what a server may send after the login, driven
// through the whole client as the program runs it: the hub on the
// offscreen platform, its online client logged in over loopback to a
// server played here, and the input as that server's stream. Incoming
// messages reach the service-message dispatch, the application contact
// list (presence, notes, its own copy, typing) and the catalogue receiver,
// whose worker decodes, stores and applies catalogue records
// (ApplyStoreRecords) on a catalogue database in a temporary folder.
//
// The input is a list of items, so that whole frames with the types the
// client dispatches are easy to reach:
//   byte < 0xF0: an incoming message (C_RIPM): the byte picks the type code
//                from the table below, the next byte the sender (0, our own
//                id, contacts, strangers), then a 16-bit length and the text;
//   byte >= 0xF0: raw bytes: an 8-bit length and the bytes as they are
//                (stray commands, errors, ends, broken frames).
// After the last item the server closes its side; the client must come
// through every input without a sanitizer report, and end each session.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "client/KYVForm.h"
#include "client/tests/gui/HubTestEnv.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "session/Account.h"
#include "session/OnlineClient.h"
#include "session/tests/hostile_server.h"

namespace {

constexpr uint32_t kMe = 1001;

// Type codes the client dispatches, and a few it does not know.
const uint32_t kTypes[] = {
        1, 2, 0x0100, 0x0200, 11, 0x0300, (1u << 8) | 4u, (1u << 8) | 5u, 10, (24u << 8) | 3u, (41u << 8) | 3u,
        (1005u << 8) | 8u, (200u << 8) | 8u, (700u << 8) | 8u, (1006u << 8) | 9u, (101u << 8) | 8u, (50u << 8) | 4u,
        (55u << 8) | 4u, (61u << 8) | 4u, (62u << 8) | 4u, (63u << 8) | 4u, (70u << 8) | 3u, (34u << 8) | 3u, 0xFFFFFFFFu,
};
const uint32_t kSenders[] = {0, kMe, 1002, 1003, 1004, 99999, 0x7FFFFFFF, 0xFFFFFFFF};

struct TWorld {
    TWorld()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        folders = std::make_unique<TClientFolders>("kyv_fuzz_postlogin");
        setenv("XDG_RUNTIME_DIR", (folders->Root + "/run").c_str(), 1);
        std::filesystem::create_directories(folders->Root + "/run");
        chmod((folders->Root + "/run").c_str(), 0700);
        uitest::App();
        Application->ResetTerminated();
        SetCommandLineParams({"kyvcenter"});
        server = std::make_unique<kyvsession::THostileServer>(
                [this](int connection, const std::function<bool(std::string)>& send) {
                    std::string bytes;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        bytes = input;
                    }
                    send(bytes);
                    pushed = connection;
                },
                true);
        const std::string data = GetDataFolder();
        std::filesystem::create_directories(cp1251_to_utf8(data));
        std::ofstream(cp1251_to_utf8(data + std::string(kIniFileName)), std::ios::binary)
                << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n"
                   "[KYV_Servers]\r\nServersNumber=1\r\nServer_1_Host=127.0.0.1\r\nServer_1_Port="
                << server->Port() << "\r\n";
        hub = MakeTestHub(&tray, &prompt);
        if (!hub->SetupFinished()) std::abort();
        if (auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog()))
            for (uint32_t id : {1001u, 1002u, 1003u, 1004u})
                users->AddElement(static_cast<int>(id), "u" + std::to_string(id), 0, "<name>u</name>");
        const std::string folder = data + std::to_string(kMe) + "/";
        std::filesystem::create_directories(cp1251_to_utf8(folder));
        std::ofstream(cp1251_to_utf8(folder + "profile.dat"), std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Local\r\n1002=\r\n1003=\r\n";
        hub->FRegContainer->SetActiveTrader(new TTrader(kMe, "0123456789abcdef", "", "me"), true);
        // The login in clear: the stream is the same once it is decrypted.
        TOnlineClient* online = hub->OnlineClient();
        online->DisconnectAll();
        for (int i = 0; i < online->ServerCount(); ++i) online->GetServer(i)->Protocol = KYV_PROTO_PLAIN;
        uitest::ProcessEvents(10);
    }

    // One session with the input as the server's stream after the login.
    void Run(std::string bytes)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            input = std::move(bytes);
        }
        TOnlineClient* online = hub->OnlineClient();
        // The connection the last stream went out on, before this session.
        const int before = pushed.load();
        online->SetStatusText("OnLine");
        // Until this session's stream was sent and the client saw it end:
        // it is no longer online nor on its way there. (A connection may
        // still be open for requests queued while it was online; a failed
        // status waits for the reconnection interval.) A client that never
        // gets there is stuck on the input: the run stops on it (libFuzzer's
        // -timeout, when shorter, reports it first).
        const uint32_t going = kOnlineOnline | kOnlineGoingOnline | kOnlineChanging | kOnlineReconnecting;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pushed.load() <= before || (online->State() & going) != 0) {
            if (std::chrono::steady_clock::now() >= until) {
                fprintf(stderr, "the client's session did not end within 60 s\n");
                abort();
            }
            uitest::ProcessEvents(2);
        }
        // No reconnection: the next input gets a session of its own.
        online->DisconnectAll();
        for (int i = 0; i < 100 && online->Delivery()->PendingCount() > 0; ++i) uitest::ProcessEvents(2);
    }

    std::unique_ptr<TClientFolders> folders;
    std::unique_ptr<kyvsession::THostileServer> server;
    TRecordingTrayBackend tray;
    TSilentHubPrompt prompt;
    TKYVForm* hub = nullptr;
    std::mutex lock;
    std::string input;
    std::atomic<int> pushed{-1};  // the last connection whose stream was sent
};

// The server's stream for an input (see the head of the file).
std::string StreamOf(const uint8_t* data, size_t size)
{
    std::string out;
    size_t i = 0;
    uint32_t number = 1;
    while (i < size) {
        const uint8_t tag = data[i++];
        if (tag >= 0xF0) {
            if (i >= size) break;
            const size_t want = data[i++];
            const size_t n = std::min(want, size - i);
            out.append(reinterpret_cast<const char*>(data + i), n);
            i += n;
            continue;
        }
        const uint32_t type = kTypes[tag % (sizeof kTypes / sizeof kTypes[0])];
        const uint32_t sender = i < size ? kSenders[data[i++] % (sizeof kSenders / sizeof kSenders[0])] : 0;
        size_t n = 0;
        if (i + 1 < size) {
            n = static_cast<size_t>(data[i]) | (static_cast<size_t>(data[i + 1]) << 8);
            i += 2;
        }
        n = std::min(n, size - i);
        out += kyvsession::RipmFrame(number++, sender, type,
                                     std::string(reinterpret_cast<const char*>(data + i), n));
        i += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TWorld* world = new TWorld();
    if (size > 256 * 1024) return 0;
    world->Run(StreamOf(data, size));
    return 0;
}
