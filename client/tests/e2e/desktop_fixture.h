// The shared setting of the client's tests on a real X desktop: the real
// kyvd on a private MariaDB with two users, the login-service stand-in
// behind the server's HTTP gate, Xvfb with a window manager and an XEmbed
// tray, and an empty client folder whose settings point at that server.
// Helpers type the login into the login window and save parts of screen
// captures as PNGs.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <fstream>
#include <set>

#include "client/tests/e2e/xdesktop.h"
#include "platform/os/instance.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace kyvdesk {

constexpr uint32_t kUser = 1001;
constexpr uint32_t kPeer = 1002;
constexpr uint32_t kPersonal = 4;  // type code of a personal message
constexpr uint32_t kStatus = 1;    // own status
constexpr int kUserRights = 5;
inline const uint8_t kUserPass[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
inline const uint8_t kPeerPass[16] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32};
inline const uint8_t kSessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
inline const char* const kLoginName = "user1001";
inline const char* const kLoginPassword = "Secret-1001";

inline std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

inline bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

// Saves a part of a screen capture as a PNG under the build's screenshots
// folder, for the developer to look at.
inline void SavePng(const Shot& shot, int x, int y, int w, int h, const std::string& name)
{
    x = std::max(0, x);
    y = std::max(0, y);
    w = std::min(w, shot.width - x);
    h = std::min(h, shot.height - y);
    if (w <= 0 || h <= 0)
        return;
    QImage img(w, h, QImage::Format_RGB32);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
            img.setPixel(xx, yy, 0xFF000000u | shot.At(x + xx, y + yy));
    mkdir(KYV_SCREENSHOT_DIR, 0755);
    img.save(QString::fromStdString(std::string(KYV_SCREENSHOT_DIR) + "/" + name), "PNG");
}

// Sends one hand-over frame to the running copy's socket; its answer, or
// -1 when none came.
inline int32_t HandOver(const std::string& socket_path, uint32_t msg, const std::string& payload = "")
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path.c_str());
    int32_t answer = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string frame = os_handover_build(msg, payload);
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
            timeval tv{20, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint8_t b[4];
            if (recv(fd, b, 4, MSG_WAITALL) == 4)
                answer = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
        }
    }
    close(fd);
    return answer;
}

// Pixels that differ between two captures inside a rectangle.
inline int Changed(const Shot& a, const Shot& b, int x, int y, int w, int h)
{
    int n = 0;
    for (int yy = std::max(0, y); yy < std::min({a.height, b.height, y + h}); ++yy)
        for (int xx = std::max(0, x); xx < std::min({a.width, b.width, x + w}); ++xx)
            n += a.At(xx, yy) != b.At(xx, yy);
    return n;
}

// The user's own status object as another user reads it from the server
// (C_GETPM); false when the read fails or finds not exactly one record.
inline bool ReadOwnStatus(Session& reader, uint32_t uid, kyv_record* rec)
{
    std::vector<kyv_record> recs;
    std::string body;
    for (uint32_t w : {1u, 2u, kStatus, uid})
        kyv_put_u32(body, w);
    std::string counted;
    kyv_put_u32(counted, static_cast<uint32_t>(body.size()));
    if (!reader.Blocks(C_GETPM, counted + body, &recs) || recs.size() != 1)
        return false;
    *rec = recs[0];
    return true;
}

class DesktopFixture : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        KyvdFixture::SetUp();
        AddUser(kUser, kUserPass, kUserRights);
        AddUser(kPeer, kPeerPass, kUserRights);

        // The login-service stand-in knows the user's login and server password.
        const std::string accounts = dir_ + "/accounts";
        {
            std::ofstream f(accounts);
            f << kLoginName << " " << kLoginPassword << " " << kUser << " " << Hex(kUserPass, 16) << "\n";
        }
        chmod(accounts.c_str(), 0600);
        const std::string port_file = dir_ + "/login.port";
        standin_.StartProgram(KYV_LOGIN_STANDIN_PATH,
                              {"--port", "0", "--port-file", port_file, "--accounts", accounts}, dir_,
                              "standin.txt");
        for (int i = 0; i < 200 && ReadFile(port_file).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        login_port_ = std::atoi(ReadFile(port_file).c_str());
        ASSERT_GT(login_port_, 0) << standin_.Stderr();

        BeforeServerStarts();
        StartServer("http_hosts = \"127.0.0.1:" + std::to_string(login_port_) + "/auth\"\n" + ServerConfig());

        std::string error;
        ASSERT_TRUE(desk_.Start(dir_, &error, tray_)) << error;

        // An empty client: its own data, settings and runtime folders.
        client_ = dir_ + "/client";
        ASSERT_TRUE(MakeDir(client_));
        for (const char* sub : {"/data", "/config", "/run"})
            ASSERT_TRUE(MakeDir(client_ + sub));
        ASSERT_TRUE(MakeDir(client_ + "/data/kyv-center"));
        std::ofstream ini(client_ + "/data/kyv-center/kyv-center.ini");
        ini << "[KYV_Servers]\nServersNumber=1\nServer_1_Host=127.0.0.1\nServer_1_Port=" << port_
            << "\n[Connecting]\nAuthUrl=http://127.0.0.1:" << login_port_
            << "/auth?login=__LOGIN__&pwd=__PWD__\n";
    }

    // What a test puts into the server's database before it starts, and the
    // server's extra configuration lines.
    virtual void BeforeServerStarts() {}
    virtual std::string ServerConfig() const { return ""; }

    std::vector<std::string> ClientEnv() const
    {
        return desk_.Env({"XDG_DATA_HOME=" + client_ + "/data", "XDG_CONFIG_HOME=" + client_ + "/config",
                          "XDG_RUNTIME_DIR=" + client_ + "/run", "QT_QPA_PLATFORM=xcb",
                          "KYV_AUDIO_DRIVER=null", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                          "BROWSER=true"});
    }

    std::string SocketPath() const { return client_ + "/run/kyvcenter/socket"; }

    // Waits for the login window of a client started on an empty data
    // folder and types the login into it as a user would; the window as
    // typed is saved under `png` when given.
    void TypeLogin(const std::string& png = "")
    {
        const std::string login = desk_.WaitWindow("Вход в Тивокс", 60000);
        ASSERT_FALSE(login.empty()) << ReadFile(dir_ + "/kyvcenter.txt");
        ASSERT_TRUE(desk_.Type(login, kLoginName, 30));
        ASSERT_TRUE(desk_.Key(login, "Tab"));
        ASSERT_TRUE(desk_.Type(login, kLoginPassword, 30));
        if (!png.empty()) {
            Shot shot;
            int lx = 0, ly = 0, lw = 0, lh = 0;
            if (desk_.Capture(&shot) && desk_.Geometry(login, &lx, &ly, &lw, &lh))
                SavePng(shot, lx - 4, ly - 24, lw + 8, lh + 28, png);
        }
        ASSERT_TRUE(desk_.Key(login, "Return"));
    }

    // Waits until the server marks the user online.
    bool WaitOnlineMark(uint32_t uid, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            const std::string v = Value("SELECT is_online FROM user_online WHERE user_id=" + std::to_string(uid));
            if (!v.empty() && v != "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The rectangle of the tray's window.
    bool TrayRect(int* x, int* y, int* w, int* h)
    {
        const auto ids = desk_.FindWindows("--class", "trayer");
        for (const std::string& id : ids)
            if (desk_.Geometry(id, x, y, w, h) && *w >= 16 && *h >= 16)
                return true;
        return false;
    }

    // The colours seen inside a rectangle of a capture.
    std::set<uint32_t> Colours(const Shot& shot, int x, int y, int w, int h)
    {
        std::set<uint32_t> colours;
        for (int yy = std::max(0, y); yy < std::min(shot.height, y + h); ++yy)
            for (int xx = std::max(0, x); xx < std::min(shot.width, x + w); ++xx)
                colours.insert(shot.At(xx, yy));
        return colours;
    }

    ChildProc standin_;
    Desktop desk_;
    bool tray_ = true;  // a fixture without a tray on the desktop sets it false before SetUp
    int login_port_ = 0;
    std::string client_;
};

}  // namespace kyvdesk
