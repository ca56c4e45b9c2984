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
#include <sys/un.h>

#include <set>

#include "client/tests/e2e/desktop_fixture.h"
#include "platform/os/instance.h"
#include "server/tests/session.h"

namespace {

using namespace kyvdesk;

using DesktopE2ETest = DesktopFixture;

TEST_F(DesktopE2ETest, NewUserLogsInGetsNotifiedAndTheSecondStartHandsOver)
{
    kyvdesk::DeskProc client;
    client.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter.txt");

    // On an empty data folder the login window comes up; the login is typed
    // into it as a user would.
    TypeLogin("desktop_login_window.png");
    if (HasFatalFailure())
        return;

    // The server shows the user online, and a second user sees the status.
    ASSERT_TRUE(WaitOnlineMark(kUser, 60000)) << ReadFile(dir_ + "/kyvcenter.txt") << ReadFile(dir_ + "/kyv.log");
    Session peer;
    ASSERT_TRUE(peer.Login(port_, kPeer, kPeerPass, kSessionKey));
    ASSERT_TRUE(peer.GoOnline());
    kyv_record status{};
    ASSERT_TRUE(ReadOwnStatus(peer, kUser, &status));
    EXPECT_EQ(status.w[5], 0u);
    EXPECT_EQ(status.data, "OnLine");

    // The tray before the message: the status picture.
    int tx = 0, ty = 0, tw = 0, th = 0;
    ASSERT_TRUE(TrayRect(&tx, &ty, &tw, &th));
    kyvdesk::Shot before;
    ASSERT_TRUE(desk_.Capture(&before));
    const std::set<uint32_t> quiet = Colours(before, tx, ty, tw, th);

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
        const std::set<uint32_t> colours = Colours(s, tx, ty, tw, th);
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
            SavePng(shot, mx - 4, my - 24, mw + 8, mh + 28, "desktop_main_window.png");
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
