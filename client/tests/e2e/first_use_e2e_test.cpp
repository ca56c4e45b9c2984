// The client program as a new user meets it on a real X desktop (Xvfb,
// openbox, with and without trayer's tray), driven with xdotool: the main
// window keeps its place and size through a restart of the program, the
// confirmation before deleting a contact speaks Russian, a desktop without
// a tray keeps the window reachable (closing minimises it to a taskbar
// entry, a start always shows it), and a scaled desktop gets the stored
// layout in device-independent pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "catalogue/tests/record_builders.h"
#include "client/tests/e2e/desktop_fixture.h"
#include "platform/core/cp1251.h"

namespace {

using namespace kyvdesk;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

class FirstUseFixture : public DesktopFixture {
protected:
    // The users' cards, as the network's web side leaves them in the
    // catalogue group the client reads at login.
    void BeforeServerStarts() override
    {
        Sql("INSERT INTO userinfomsgr (kyvid, type, right_) VALUES (" + std::to_string(kUser) + ", 1005, 8192)");
        WebCatalogueMessage(1005, 1, kyvcat_test::CardsMessage({{int(kUser), W("Смирнова Анна Сергеевна")},
                                                               {int(kPeer), W("Петров Пётр Ильич")}}));
    }
    std::string ServerConfig() const override { return "kyvadtypes = 1005\n"; }

    void SetUp() override
    {
        DesktopFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The window manager owns the screen before the client maps a
        // window (without the tray nothing else waited for it).
        bool managed = false;
        for (int i = 0; i < 200 && !managed; ++i) {
            std::string out;
            RunCapture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out, desk_.Env(), 5000);
            managed = out.find("window id") != std::string::npos;
            if (!managed)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(managed) << "openbox did not start";
        // The user's contact list as another installation left it on the
        // server: one group holding the peer.
        const std::string now = std::to_string(time(nullptr));
        Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (6147, " +
            std::to_string(kUser) + ", 'DATE=" + now + ";VER=2;\r\n[ID=5;]Group\r\n" + std::to_string(kPeer) +
            "=Peer\r\n', " + now + ", " + std::to_string(kSelfId) + ", 2)");
        // A saved login, as the login window leaves it after the first one.
        const std::string spwd = dir_ + "/spwd";
        {
            std::ofstream f(spwd);
            f << Hex(kUserPass, 16) << "\n";
        }
        std::string out;
        ASSERT_EQ(RunCapture({KYV_SAVE_LOGIN_PATH, "--login", kLoginName, "--uid", std::to_string(kUser),
                              "--server-password-file", spwd, "--server", "127.0.0.1:" + std::to_string(port_),
                              "--auth-url",
                              "http://127.0.0.1:" + std::to_string(login_port_) +
                                      "/auth?login=__LOGIN__&pwd=__PWD__"},
                             &out, ClientEnv(), 30000),
                  0);
    }

    // Starts the program; extra environment entries are added to the client's.
    void StartClient(DeskProc& client, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env = ClientEnv();
        env.insert(env.end(), extra.begin(), extra.end());
        client.Start({KYVCENTER_PATH}, env, dir_ + "/kyvcenter.txt");
    }

    // Ends the running program as message 1174 does (every window closes,
    // the options are stored) and waits for its exit code 0.
    void StopClient(DeskProc& client)
    {
        EXPECT_EQ(HandOver(SocketPath(), 1174), 10);
        EXPECT_EQ(client.Wait(60000), 0) << ProgramLog();
    }

    std::string ProgramLog() const { return ReadFile(client_ + "/data/kyv-center/KYV-Center.log"); }
    std::string ProfilePath() const { return client_ + "/data/kyv-center/" + std::to_string(kUser) + "/profile.ini"; }

    // The main window once it is shown, and its place on the screen.
    std::string MainWindow(Box* box, int timeout_ms = 60000)
    {
        const std::string id = desk_.WaitWindow("^Контакты$", timeout_ms);
        if (!id.empty() && box)
            desk_.Geometry(id, &box->x, &box->y, &box->w, &box->h);
        return id;
    }

    // Waits until the window's place is `want` (the window manager moves
    // and sizes asynchronously); the last place seen in *seen.
    bool WaitGeometry(const std::string& id, const Box& want, Box* seen, int timeout_ms = 20000)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            if (desk_.Geometry(id, &seen->x, &seen->y, &seen->w, &seen->h) && seen->x == want.x &&
                seen->y == want.y && seen->w == want.w && seen->h == want.h)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Sizes and moves the window as the user would with the mouse; true once
    // the window manager has put it there. The window manager may take the
    // asked place as its frame's (the window then lands off by the frame's
    // border and title): the user moves it on by that much, and so does this.
    bool MoveAndSize(const std::string& id, const Box& want)
    {
        Box seen;
        int x = want.x, y = want.y;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!desk_.Xdotool({"windowsize", id, std::to_string(want.w), std::to_string(want.h)}) ||
                !desk_.Xdotool({"windowmove", id, std::to_string(x), std::to_string(y)}))
                break;
            if (WaitGeometry(id, want, &seen, 5000))
                return true;
            x -= seen.x - want.x;
            y -= seen.y - want.y;
        }
        ADD_FAILURE() << "placed at " << seen.x << "," << seen.y << " " << seen.w << "x" << seen.h;
        return false;
    }

    std::string Prop(const std::string& id, const char* name)
    {
        std::string out;
        RunCapture({"xprop", "-id", id, name}, &out, desk_.Env(), 5000);
        return out;
    }

    void Shot(const std::string& id, const std::string& png)
    {
        kyvdesk::Shot shot;
        Box b;
        if (desk_.Capture(&shot) && desk_.Geometry(id, &b.x, &b.y, &b.w, &b.h))
            SavePng(shot, b.x - 4, b.y - 24, b.w + 8, b.h + 28, png);
    }
};

using FirstUseE2ETest = FirstUseFixture;

TEST_F(FirstUseE2ETest, LayoutIsKeptThroughARestartAndTheDeleteQuestionSpeaksRussian)
{
    DeskProc client;
    StartClient(client);
    Box first;
    const std::string id = MainWindow(&first);
    ASSERT_FALSE(id.empty()) << ProgramLog();

    // The confirmation before deleting a contact: the group with the peer
    // is selected with the keys and Alt+Del asks first.
    ASSERT_TRUE(desk_.Key(id, "Home"));
    ASSERT_TRUE(desk_.Key(id, "alt+Delete"));
    const std::string question = desk_.WaitWindow("^Подтверждение$", 30000);
    EXPECT_FALSE(question.empty()) << "no Russian confirmation came up";
    EXPECT_TRUE(desk_.FindWindows("--name", "^Confirm$").empty());
    if (!question.empty()) {
        Shot(question, "first_use_delete_question.png");
        // Escape answers no; the question goes and the contact stays.
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            desk_.Key(question, "Escape");
            for (int j = 0; j < 10 && !gone; ++j) {
                gone = desk_.FindWindows("--name", "^Подтверждение$").empty();
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_TRUE(gone) << "the question did not close";
    }

    // The user moves and sizes the window, as with the mouse.
    const Box moved{120, 90, 260, 430};
    ASSERT_TRUE(MoveAndSize(id, moved));
    Shot(id, "first_use_moved_main_window.png");
    StopClient(client);
    const std::string profile = ReadFile(ProfilePath());
    EXPECT_NE(profile.find("[FormContact]"), std::string::npos) << profile;
    EXPECT_EQ(ProgramLog().find("StoreObjectSettings_err"), std::string::npos);

    // The next start opens the window where the user left it.
    DeskProc again;
    StartClient(again);
    Box reopened;
    const std::string id2 = MainWindow(&reopened);
    ASSERT_FALSE(id2.empty()) << ProgramLog();
    Box seen;
    EXPECT_TRUE(WaitGeometry(id2, moved, &seen))
            << "reopened at " << seen.x << "," << seen.y << " " << seen.w << "x" << seen.h << ", left at "
            << moved.x << "," << moved.y << " " << moved.w << "x" << moved.h;
    StopClient(again);
    EXPECT_EQ(ProgramLog().find("RestoreObjectSettings_err"), std::string::npos);
}

TEST_F(FirstUseE2ETest, AScaledDesktopGetsTheStoredLayoutInDeviceIndependentPixels)
{
    // At scale 1 the window takes its default place: 60 % of the work
    // area's height, at its right edge.
    DeskProc client;
    StartClient(client, {"QT_SCALE_FACTOR=1"});
    Box one;
    const std::string id = MainWindow(&one);
    ASSERT_FALSE(id.empty()) << ProgramLog();
    // Placed so that twice its lengths still fit the 1024 x 768 screen.
    const Box stored{150, 40, 180, 300};
    ASSERT_TRUE(MoveAndSize(id, stored));
    StopClient(client);

    // At scale 2 the same layout: the window twice as wide and twice as
    // high in device pixels, its frame's corner at twice the distance from
    // the screen's (the window manager's decorations stay as many device
    // pixels as they were, so the window's own corner lies within them).
    DeskProc scaled;
    StartClient(scaled, {"QT_SCALE_FACTOR=2"});
    Box two;
    const std::string id2 = MainWindow(&two);
    ASSERT_FALSE(id2.empty()) << ProgramLog();
    Box seen;
    bool doubled = false;
    for (int i = 0; i < 200 && !doubled; ++i) {
        desk_.Geometry(id2, &seen.x, &seen.y, &seen.w, &seen.h);
        doubled = seen.w == 2 * stored.w && seen.h == 2 * stored.h && std::abs(seen.x - 2 * stored.x) <= 16 &&
                  std::abs(seen.y - 2 * stored.y) <= 40;
        if (!doubled)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(doubled) << "at scale 2: " << seen.x << "," << seen.y << " " << seen.w << "x" << seen.h;
    Shot(id2, "first_use_main_window_scale2.png");
    StopClient(scaled);
}

class NoTrayE2ETest : public FirstUseFixture {
protected:
    NoTrayE2ETest() { tray_ = false; }
};

TEST_F(NoTrayE2ETest, ClosingMinimisesToATaskbarEntryAndAStartAlwaysShowsTheWindow)
{
    DeskProc client;
    StartClient(client);
    Box box;
    const std::string id = MainWindow(&box);
    ASSERT_FALSE(id.empty()) << ProgramLog();
    // A window with a taskbar entry: not skipped by taskbars.
    EXPECT_EQ(Prop(id, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
            << Prop(id, "_NET_WM_STATE");
    Shot(id, "first_use_no_tray_main_window.png");

    // The close box, as the window manager sends it (Alt+F4 in openbox).
    ASSERT_TRUE(desk_.Key(id, "alt+F4"));
    bool iconic = false;
    std::string state;
    for (int i = 0; i < 200 && !iconic; ++i) {
        state = Prop(id, "_NET_WM_STATE");
        iconic = state.find("_NET_WM_STATE_HIDDEN") != std::string::npos &&
                 Prop(id, "WM_STATE").find("Iconic") != std::string::npos;
        if (!iconic)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(iconic) << "after closing: " << state << Prop(id, "WM_STATE");
    EXPECT_EQ(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_TRUE(client.Running());

    StopClient(client);
    {
        // The user had also asked for a hidden start.
        std::string profile = ReadFile(ProfilePath());
        ASSERT_FALSE(profile.empty());
        profile = std::regex_replace(profile, std::regex("ContactFormVisibility=[^\r\n]*"), "ContactFormVisibility=0");
        profile = std::regex_replace(profile, std::regex("\\[Options\\]"), "[Options]\r\nChDontShowFormAtStart=1");
        std::ofstream(ProfilePath(), std::ios::binary) << profile;
    }
    // Without a tray the next start shows the window all the same.
    DeskProc again;
    StartClient(again);
    Box shown;
    const std::string id2 = MainWindow(&shown);
    EXPECT_FALSE(id2.empty()) << "a start without a tray showed no window";
    if (!id2.empty()) {
        EXPECT_EQ(Prop(id2, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos);
        Shot(id2, "first_use_no_tray_after_restart.png");
    }
    StopClient(again);
}

}  // namespace
