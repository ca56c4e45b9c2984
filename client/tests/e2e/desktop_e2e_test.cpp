// The client program on a real X desktop, tried as a new user would: the
// real kyvd on a private MariaDB, the login-service stand-in behind the
// server's HTTP gate, Xvfb with a window manager and an XEmbed tray, and
// kyvcenter started on an empty data folder. The login is typed into the
// login window with xdotool; the server must then show the user online; a
// personal message from a second user must make the tray icon blink; the
// main window comes up and message 1135 hides it; a second start hands its
// command line over and ends, showing the main window again; message 1174 closes
// the program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QImage>

#include <algorithm>
#include <fstream>
#include <set>

#include "client/tests/e2e/xdesktop.h"
#include "platform/os/instance.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"

namespace {

constexpr uint32_t kUser = 1001;
constexpr uint32_t kPeer = 1002;
constexpr uint32_t kPersonal = 4;  // type code of a personal message
constexpr uint32_t kStatus = 1;    // own status
constexpr int kUserRights = 5;
const uint8_t kUserPass[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
const uint8_t kPeerPass[16] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32};
const uint8_t kSessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const char* const kLoginName = "user1001";
const char* const kLoginPassword = "Secret-1001";

std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

// Sends one hand-over frame to the running copy's socket; its answer, or
// -1 when none came.
int32_t HandOver(const std::string& socket_path, uint32_t msg, const std::string& payload)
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

// Saves a part of a screen capture as a PNG under the build's screenshots
// folder, for the developer to look at.
void SavePng(const kyvdesk::Shot& shot, int x, int y, int w, int h, const std::string& name)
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

// Pixels that differ between two captures inside a rectangle.
int Changed(const kyvdesk::Shot& a, const kyvdesk::Shot& b, int x, int y, int w, int h)
{
    int n = 0;
    for (int yy = std::max(0, y); yy < std::min({a.height, b.height, y + h}); ++yy)
        for (int xx = std::max(0, x); xx < std::min({a.width, b.width, x + w}); ++xx)
            n += a.At(xx, yy) != b.At(xx, yy);
    return n;
}

class DesktopE2ETest : public kyvtest::KyvdFixture {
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

        StartServer("http_hosts = \"127.0.0.1:" + std::to_string(login_port_) + "/auth\"\n");

        std::string error;
        ASSERT_TRUE(desk_.Start(dir_, &error)) << error;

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

    std::vector<std::string> ClientEnv() const
    {
        return desk_.Env({"XDG_DATA_HOME=" + client_ + "/data", "XDG_CONFIG_HOME=" + client_ + "/config",
                          "XDG_RUNTIME_DIR=" + client_ + "/run", "QT_QPA_PLATFORM=xcb",
                          "KYV_AUDIO_DRIVER=null", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                          "BROWSER=true"});
    }

    std::string SocketPath() const { return client_ + "/run/kyvcenter/socket"; }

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

    // The colours seen inside the tray's rectangle.
    std::set<uint32_t> TrayColours(const kyvdesk::Shot& shot, int x, int y, int w, int h)
    {
        std::set<uint32_t> colours;
        for (int yy = std::max(0, y); yy < std::min(shot.height, y + h); ++yy)
            for (int xx = std::max(0, x); xx < std::min(shot.width, x + w); ++xx)
                colours.insert(shot.At(xx, yy));
        return colours;
    }

    ChildProc standin_;
    kyvdesk::Desktop desk_;
    int login_port_ = 0;
    std::string client_;
};

TEST_F(DesktopE2ETest, NewUserLogsInGetsNotifiedAndTheSecondStartHandsOver)
{
    kyvdesk::DeskProc client;
    client.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter.txt");

    // On an empty data folder the login window comes up; the login is typed
    // into it as a user would.
    const std::string login = desk_.WaitWindow("Вход в Тивокс", 60000);
    ASSERT_FALSE(login.empty()) << ReadFile(dir_ + "/kyvcenter.txt");
    ASSERT_TRUE(desk_.Xdotool({"windowactivate", "--sync", login}));
    ASSERT_TRUE(desk_.Xdotool({"type", "--window", login, "--delay", "30", kLoginName}));
    ASSERT_TRUE(desk_.Xdotool({"key", "--window", login, "Tab"}));
    ASSERT_TRUE(desk_.Xdotool({"type", "--window", login, "--delay", "30", kLoginPassword}));
    {
        // The login window on the real desktop, as typed.
        kyvdesk::Shot shot;
        int lx = 0, ly = 0, lw = 0, lh = 0;
        if (desk_.Capture(&shot) && desk_.Geometry(login, &lx, &ly, &lw, &lh))
            SavePng(shot, lx - 8, ly - 30, lw + 16, lh + 38, "desktop_login_window.png");
    }
    ASSERT_TRUE(desk_.Xdotool({"key", "--window", login, "Return"}));

    // The server shows the user online, and a second user sees the status.
    ASSERT_TRUE(WaitOnlineMark(kUser, 60000)) << ReadFile(dir_ + "/kyvcenter.txt") << ReadFile(dir_ + "/kyv.log");
    Session peer;
    ASSERT_TRUE(peer.Login(port_, kPeer, kPeerPass, kSessionKey));
    ASSERT_TRUE(peer.GoOnline());
    std::vector<kyv_record> recs;
    std::string body;
    for (uint32_t w : {1u, 2u, kStatus, kUser})
        kyv_put_u32(body, w);
    std::string counted;
    kyv_put_u32(counted, static_cast<uint32_t>(body.size()));
    ASSERT_TRUE(peer.Blocks(C_GETPM, counted + body, &recs));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].w[5], 0u);
    EXPECT_EQ(recs[0].data, "OnLine");

    // The tray before the message: the status picture.
    int tx = 0, ty = 0, tw = 0, th = 0;
    ASSERT_TRUE(TrayRect(&tx, &ty, &tw, &th));
    kyvdesk::Shot before;
    ASSERT_TRUE(desk_.Capture(&before));
    const std::set<uint32_t> quiet = TrayColours(before, tx, ty, tw, th);

    // A personal message from the second user makes the icon blink: the tray
    // shows pictures it did not show before, and changes between samples.
    kyv_confirm c{};
    ASSERT_TRUE(peer.Sipm(77, 78, kUser, kPersonal, 0, "Привет из теста", &c));
    ASSERT_EQ(c.w[3], 0u);
    std::set<std::set<uint32_t>> seen;
    bool new_picture = false;
    for (int i = 0; i < 40; ++i) {
        kyvdesk::Shot s;
        ASSERT_TRUE(desk_.Capture(&s));
        const std::set<uint32_t> colours = TrayColours(s, tx, ty, tw, th);
        seen.insert(colours);
        for (uint32_t col : colours)
            new_picture = new_picture || quiet.count(col) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(new_picture) << "the tray never showed the notification picture";
    EXPECT_GE(seen.size(), 2u) << "the tray icon did not blink";
    SavePng(before, tx, ty, tw, th, "desktop_tray_quiet.png");
    {
        kyvdesk::Shot blink;
        ASSERT_TRUE(desk_.Capture(&blink));
        SavePng(blink, tx, ty, tw, th, "desktop_tray_blink.png");
    }

    // The same user comes online from another computer: the server refuses
    // a second machine for a while after the client's login, then lets it in
    // and ends this client's connection with 44; the client says so in a
    // balloon at the tray.
    kyvdesk::Shot quiet_screen;
    ASSERT_TRUE(desk_.Capture(&quiet_screen));
    std::unique_ptr<Session> elsewhere;
    bool taken_over = false;
    for (int i = 0; i < 40 && !taken_over; ++i) {
        elsewhere = std::make_unique<Session>();
        taken_over = elsewhere->Login(port_, kUser, kUserPass, kSessionKey) && elsewhere->GoOnline();
        if (!taken_over)
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(taken_over) << "a second machine never got in";
    bool balloon = false;
    kyvdesk::Shot with_balloon;
    for (int i = 0; i < 100 && !balloon; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(desk_.Capture(&with_balloon));
        // A balloon is a few hundred pixels wide next to the tray, below it.
        balloon = Changed(quiet_screen, with_balloon, 0, ty + th, with_balloon.width, 300) > 4000;
    }
    EXPECT_TRUE(balloon) << "no balloon came up at the tray";
    SavePng(with_balloon, with_balloon.width - 520, 0, 520, 260, "desktop_balloon_other_computer.png");

    // After the login the main window is up, found by its caption.
    const std::string main_window = desk_.WaitWindow("Контакты", 20000);
    ASSERT_FALSE(main_window.empty()) << "no main window after the login";
    {
        kyvdesk::Shot shot;
        int mx = 0, my = 0, mw = 0, mh = 0;
        if (desk_.Capture(&shot) && desk_.Geometry(main_window, &mx, &my, &mw, &mh))
            SavePng(shot, mx - 8, my - 40, mw + 16, mh + 48, "desktop_main_window.png");
    }
    // Message 1135 hides it.
    EXPECT_EQ(HandOver(SocketPath(), 1135, ""), 0);
    bool hidden = false;
    for (int i = 0; i < 100 && !hidden; ++i) {
        hidden = desk_.FindWindows("--name", "Контакты").empty();
        if (!hidden)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(hidden) << "message 1135 left the main window shown";

    // A second start hands its command line over and ends with 0; the
    // running copy brings its main window up.
    kyvdesk::DeskProc second;
    second.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/second.txt");
    EXPECT_EQ(second.Wait(30000), 0) << ReadFile(dir_ + "/second.txt");
    EXPECT_TRUE(client.Running());
    EXPECT_FALSE(desk_.WaitWindow("Контакты", 20000).empty()) << "the running copy showed no main window";

    // Message 1174 closes everything: answer 10, and the program ends.
    EXPECT_EQ(HandOver(SocketPath(), 1174, ""), 10);
    EXPECT_EQ(client.Wait(30000), 0) << ReadFile(dir_ + "/kyvcenter.txt");
}

}  // namespace
