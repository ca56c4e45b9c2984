// Two kyvcenter programs on a real X desktop (Xvfb, openbox) through the
// real kyvd, driven with xdotool as users would: 1001 logs in in the login
// window, 1002 starts with a saved login. 1001 picks 1002 in his contact
// list with the keys and presses Enter, clicks into the message window's
// editor, types a Cyrillic question and sends it with Ctrl+Enter. 1002's
// program opens its message window quietly on it; 1002 clicks into that
// window, types the answer and sends it with Ctrl+Enter; 1001's window shows
// it. The texts stored on both sides are the typed ones, Cyrillic intact,
// and the windows are saved as pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "IPM/messages/MsgController.h"
#include "SDK/ADOSimpleBridge.h"
#include "client/tests/e2e/desktop_fixture.h"
#include "platform/core/cp1251.h"
#include "server/tests/session.h"

namespace {

using namespace kyvdesk;

class TwoWindowsTest : public DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        // Each has the other in his contact list.
        WriteProfile(client_, kUser, kPeer);
        peer_ = dir_ + "/peer";
        ASSERT_TRUE(MakeDir(peer_));
        for (const char* sub : {"/data", "/config", "/run"})
            ASSERT_TRUE(MakeDir(peer_ + sub));
        ASSERT_TRUE(MakeDir(peer_ + "/data/kyv-center"));
        WriteProfile(peer_, kPeer, kUser);
        std::ofstream(dir_ + "/peer.spwd") << Hex(kPeerPass, 16) << "\n";
        ChildProc save;
        save.StartProgram(SAVE_LOGIN_PATH,
                          {"--login", "peer", "--uid", std::to_string(kPeer), "--server-password-file",
                           dir_ + "/peer.spwd", "--server", "127.0.0.1:" + std::to_string(port_)},
                          dir_, "save_login.txt",
                          {"XDG_DATA_HOME=" + peer_ + "/data", "XDG_CONFIG_HOME=" + peer_ + "/config"});
        ASSERT_EQ(save.Wait(), 0) << save.Stderr();
    }
    void WriteProfile(const std::string& root, uint32_t uid, uint32_t contact)
    {
        const std::string folder = root + "/data/kyv-center/" + std::to_string(uid);
        ASSERT_TRUE(MakeDir(folder) || errno == EEXIST);
        std::ofstream(folder + "/profile.dat", std::ios::binary)
                << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Team\r\n" << contact << "=\r\n";
    }
    std::vector<std::string> PeerEnv() const
    {
        return desk_.Env({"XDG_DATA_HOME=" + peer_ + "/data", "XDG_CONFIG_HOME=" + peer_ + "/config",
                          "XDG_RUNTIME_DIR=" + peer_ + "/run", "QT_QPA_PLATFORM=xcb", "KYV_AUDIO_DRIVER=null",
                          "DBUS_SESSION_BUS_ADDRESS=disabled:", "BROWSER=true"});
    }
    // A window of the program `pid` with that name (minimized ones too
    // unless visibleOnly).
    std::string WaitWindow(pid_t pid, const std::string& name, int timeout_ms, bool visibleOnly)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 200) {
            std::string out;
            std::vector<std::string> argv{"xdotool", "search", "--all", "--pid", std::to_string(pid)};
            if (visibleOnly)
                argv.push_back("--onlyvisible");
            argv.push_back("--name");
            argv.push_back(name);
            RunCapture(argv, &out, desk_.Env(), 5000);
            size_t pos = 0;
            while (pos < out.size()) {
                const size_t nl = out.find('\n', pos);
                const std::string id = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                int x = 0, y = 0, w = 0, h = 0;
                if (!id.empty() && desk_.Geometry(id, &x, &y, &w, &h) && w > 100)
                    return id;
                if (nl == std::string::npos)
                    break;
                pos = nl + 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return {};
    }
    // The texts of the user's history rows with that direction.
    std::string History(const std::string& root, uint32_t uid, int direction)
    {
        TADOSimpleBridge db(root + "/data/kyv-center/" + std::to_string(uid) + "/history.mdb");
        db.ScriptResource = "SQL_HISTORY";
        if (!db.Connect())
            return {};
        std::string texts;
        try {
            TBridgeSelect q(&db);
            q.Open("SELECT MSG_CONTENT FROM MSGS WHERE MSG_DIRECTION=? ORDER BY MSG_DATE", {direction});
            for (; !q.Eof(); q.Next())
                texts += q.FieldAsString(0) + "\n";
        } catch (...) {
        }
        return texts;
    }
    bool WaitHistory(const std::string& root, uint32_t uid, int direction, const std::string& text)
    {
        for (int waited = 0; waited <= 30000; waited += 200) {
            if (History(root, uid, direction).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    template <class F>
    bool WaitUntil(F cond, int timeout_ms = 30000)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 200) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // The process of a window (its _NET_WM_PID).
    int ProgramOf(const std::string& window)
    {
        std::string out;
        RunCapture({"xdotool", "getwindowpid", window}, &out, desk_.Env(), 5000);
        return std::atoi(out.c_str());
    }
    // The window that has the keyboard, as the window manager says.
    std::string ActiveWindow()
    {
        std::string out;
        RunCapture({"xdotool", "getactivewindow"}, &out, desk_.Env(), 5000);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    // A window the program opened minimized is brought up through the
    // window manager, as a click on its taskbar entry would.
    void BringUp(const std::string& window)
    {
        std::string state;
        RunCapture({"xprop", "-id", window, "_NET_WM_STATE"}, &state, desk_.Env(), 5000);
        if (state.find("_NET_WM_STATE_HIDDEN") != std::string::npos) {
            std::cout << "window " << window << " is minimized: brought up through the window manager\n";
            ASSERT_TRUE(desk_.Xdotool({"windowactivate", window}));
        }
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(WaitUntil([&] {
            std::string now;
            RunCapture({"xprop", "-id", window, "_NET_WM_STATE"}, &now, desk_.Env(), 5000);
            return now.find("_NET_WM_STATE_HIDDEN") == std::string::npos && desk_.Geometry(window, &x, &y, &w, &h) &&
                   h > 200;
        })) << "the window never came up";
    }
    // Clicks into the message window, as a user does before typing: into
    // its editor, or (intoEditor false) into its conversation, which
    // activates a window that is not active with its editor taking the
    // keys.
    void ClickInto(const std::string& window, bool intoEditor)
    {
        BringUp(window);
        if (HasFatalFailure())
            return;
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(desk_.Geometry(window, &x, &y, &w, &h));
        // On the screen (1024 x 768) in any case.
        const int cx = std::clamp(intoEditor ? x + w / 2 : x + w / 3, std::max(x, 0) + 10, std::min(x + w, 1024) - 10);
        const int cy = std::clamp(intoEditor ? y + h - 90 : y + 100, std::max(y, 0) + 10, std::min(y + h, 768) - 10);
        // A click the window manager takes while it is still restoring the
        // window can go unanswered; the user then clicks again.
        std::string diagnosis;
        for (int click = 0; click < 3; ++click) {
            desk_.Xdotool({"mousemove", std::to_string(cx), std::to_string(cy)});
            desk_.Xdotool({"click", "1"});
            if (WaitUntil([&] { return ActiveWindow() == window; }, 10000))
                return;
            std::string why, focus, owner;
            RunCapture({"xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"}, &why, desk_.Env(), 5000);
            RunCapture({"xdotool", "getwindowfocus"}, &focus, desk_.Env(), 5000);
            while (!focus.empty() && focus.back() == '\n')
                focus.pop_back();
            RunCapture({"xprop", "-id", focus}, &owner, desk_.Env(), 5000);
            std::string tree;
            RunCapture({"xwininfo", "-id", focus, "-tree"}, &tree, desk_.Env(), 5000);
            owner += tree;
            // Every window of the program: a modal one would take the focus
            // the window manager gives to its group.
            std::string all;
            RunCapture({"xdotool", "search", "--all", "--pid", std::to_string(ProgramOf(window)), "--name", ".*"}, &all,
                       desk_.Env(), 5000);
            std::istringstream ids(all);
            for (std::string id; std::getline(ids, id);) {
                std::string props;
                RunCapture({"xprop", "-id", id, "WM_NAME", "_NET_WM_STATE", "WM_TRANSIENT_FOR", "WM_STATE",
                            "_NET_WM_WINDOW_TYPE", "WM_HINTS"},
                           &props, desk_.Env(), 5000);
                std::string info;
                RunCapture({"xwininfo", "-id", id}, &info, desk_.Env(), 5000);
                const size_t m = info.find("Map State:");
                const size_t g = info.find("-geometry");
                owner += "--- " + id + " " + (m == std::string::npos ? "" : info.substr(m, info.find('\n', m) - m)) +
                         (g == std::string::npos ? "" : info.substr(g, info.find('\n', g) - g)) +
                         "\n" + props;
            }
            diagnosis += "window at " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + "; ";
            diagnosis += "click " + std::to_string(click + 1) + " at " + std::to_string(cx) + "," + std::to_string(cy) +
                         ": active '" + ActiveWindow() + "', focus " + focus + " (" + owner + ")\n" + why;
            std::cout << "the click gave window " << window << " no keys\n" << diagnosis;
        }
        ADD_FAILURE() << "three clicks gave the window no keys\n" << diagnosis;
    }
    // The text stored as sent (one message a line) is the typed one in
    // windows-1251, less what xdotool drops on a loaded machine: every byte
    // stands in the typed text, in order (no byte is garbled), and at most
    // one letter in ten is missing.
    void ExpectTyped(const std::string& stored, const std::string& typed)
    {
        ASSERT_FALSE(stored.empty());
        ASSERT_EQ(stored.back(), '\n') << "one message";
        const std::string text = stored.substr(0, stored.size() - 1);
        size_t at = 0;
        for (const char ch : text) {
            at = typed.find(ch, at);
            ASSERT_NE(at, std::string::npos) << "not the typed text: " << cp1251_to_utf8(text);
            ++at;
        }
        EXPECT_GE(text.size() * 10, typed.size() * 9) << cp1251_to_utf8(text);
        if (text != typed)
            std::cout << "xdotool dropped letters: " << cp1251_to_utf8(text) << "\n";
    }
    // Types a text into the focused editor and sends it with Ctrl+Enter.
    void TypeAndSend(const std::string& text)
    {
        // Slow enough for xdotool's keymap changes of Cyrillic letters. The
        // first letter typed after the window took the keys can come before
        // the program read the changed keymap: a letter and its erasure go
        // first.
        ASSERT_TRUE(desk_.Xdotool({"type", "--delay", "150", "ж"}));
        ASSERT_TRUE(desk_.Xdotool({"key", "--delay", "150", "BackSpace"}));
        ASSERT_TRUE(desk_.Xdotool({"type", "--delay", "150", text}));
        ASSERT_TRUE(desk_.Xdotool({"keydown", "Control_L"}));
        ASSERT_TRUE(desk_.Xdotool({"key", "Return"}));
        ASSERT_TRUE(desk_.Xdotool({"keyup", "Control_L"}));
    }
    // The program's log lines about messages.
    std::string Grep(const std::string& root)
    {
        std::string out;
        std::istringstream in(cp1251_to_utf8(ReadFile(root + "/data/kyv-center/KYV-Center.log")));
        for (std::string line; std::getline(in, line);)
            if (line.find("msg") != std::string::npos || line.find("impmsg") != std::string::npos ||
                line.find("message window") != std::string::npos || line.find("SIPM") != std::string::npos)
                out += line + "\n";
        return out;
    }
    void Save(const std::string& window, const std::string& png)
    {
        Shot shot;
        int x = 0, y = 0, w = 0, h = 0;
        if (desk_.Capture(&shot) && desk_.Geometry(window, &x, &y, &w, &h))
            SavePng(shot, x - 4, y - 24, w + 8, h + 28, png);
    }

    std::string peer_;
};

TEST_F(TwoWindowsTest, TwoUsersTalkInTheirMessageWindows)
{
    DeskProc me;
    me.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter.txt");
    TypeLogin();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitOnlineMark(kUser, 60000)) << ReadFile(dir_ + "/kyvcenter.txt");
    DeskProc peer;
    peer.Start({KYVCENTER_PATH}, PeerEnv(), dir_ + "/peer.txt");
    ASSERT_TRUE(WaitOnlineMark(kPeer, 60000)) << ReadFile(dir_ + "/peer.txt");

    // Both main windows are up (the later one would take the keys meant for
    // the other).
    const std::string contacts = WaitWindow(me.pid, "Контакты", 30000, true);
    ASSERT_FALSE(contacts.empty());
    ASSERT_FALSE(WaitWindow(peer.pid, "Контакты", 30000, true).empty());
    // 1001 clicks into his contact list, picks 1002 with the keys and
    // presses Enter (again when the list was still being filled).
    std::string mine;
    for (int attempt = 0; attempt < 3 && mine.empty(); ++attempt) {
        ASSERT_TRUE(desk_.Xdotool({"windowactivate", "--sync", contacts}));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(desk_.Geometry(contacts, &x, &y, &w, &h));
        ASSERT_TRUE(desk_.Xdotool({"mousemove", "--window", contacts, std::to_string(w / 2), std::to_string(h / 3)}));
        ASSERT_TRUE(desk_.Xdotool({"click", "1"}));
        EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == contacts; }));
        ASSERT_TRUE(desk_.Xdotool({"key", "--delay", "100", "Home", "Down", "Return"}));
        mine = WaitWindow(me.pid, "Переписка", 10000, true);
    }
    ASSERT_FALSE(mine.empty()) << "Enter on the contact opened no message window";

    // He types his question and sends it with Ctrl+Enter.
    const std::string question = utf8_to_cp1251("Привет, как дела? Ёлки зелёные!");
    ClickInto(mine, true);
    TypeAndSend(cp1251_to_utf8(question));
    std::string sent;
    ASSERT_TRUE(WaitUntil([&] { return !(sent = History(client_, kUser, kMsgOutgoing)).empty(); })) << Grep(client_);
    ExpectTyped(sent, question);
    // 1002's program stores it, byte for byte, and opens its window on it,
    // quietly.
    ASSERT_TRUE(WaitUntil([&] {
        return History(peer_, kPeer, kMsgIncomingUnread) + History(peer_, kPeer, kMsgIncomingRead) == sent;
    })) << Grep(peer_);
    const std::string theirs = WaitWindow(peer.pid, "Переписка", 20000, false);
    ASSERT_FALSE(theirs.empty()) << "no message window on 1002's side" << Grep(peer_);
    EXPECT_NE(ActiveWindow(), theirs) << "a quietly opened window took the keys";

    // 1002 brings his window up (it was opened minimized). The window
    // manager places a window restored so wherever it likes, at times
    // mostly below the screen's edge: the users drag their windows side by
    // side, so that both show whole (the programs open them at the same
    // place).
    BringUp(theirs);
    if (HasFatalFailure())
        return;
    for (const auto& [id, left] : {std::pair<std::string, int>{mine, 4}, {theirs, 516}}) {
        desk_.Xdotool({"windowsize", id, "500", "520"});
        desk_.Xdotool({"windowmove", id, std::to_string(left), "60"});
    }
    int mx = 0, my = 0, mw = 0, mh = 0;
    EXPECT_TRUE(WaitUntil([&] {
        int tx = 0, ty = 0, tw = 0, th = 0;
        return desk_.Geometry(mine, &mx, &my, &mw, &mh) && desk_.Geometry(theirs, &tx, &ty, &tw, &th) &&
               mx + mw < tx && mw == 500 && tw == 500 && ty + th < 768;
    })) << "the windows were not placed side by side";
    // 1002 clicks into his window's conversation (the click that activates
    // the window leaves the keys with its editor) and answers; 1001's
    // window shows it.
    const std::string answer = utf8_to_cp1251("Всё хорошо, спасибо! Щука, эхо, юла");
    ClickInto(theirs, false);
    if (HasFatalFailure())
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // both repaint at their new size
    Shot before;
    ASSERT_TRUE(desk_.Capture(&before));
    EXPECT_EQ(ActiveWindow(), theirs);
    TypeAndSend(cp1251_to_utf8(answer));
    std::string answered;
    ASSERT_TRUE(WaitUntil([&] { return !(answered = History(peer_, kPeer, kMsgOutgoing)).empty(); }))
            << "the click gave the editor no keys" << Grep(peer_);
    ExpectTyped(answered, answer);
    ASSERT_TRUE(WaitUntil([&] {
        return History(client_, kUser, kMsgIncomingUnread) + History(client_, kUser, kMsgIncomingRead) == answered;
    })) << Grep(client_);
    // 1001's conversation view repaints with the answer.
    EXPECT_TRUE(WaitUntil([&] {
        Shot after;
        return desk_.Capture(&after) && Changed(before, after, mx, my + 40, mw, mh / 2) > 200;
    })) << "1001's window did not show the answer";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the views finish repainting
    Save(mine, "desktop_message_window_1001.png");
    Save(theirs, "desktop_message_window_1002.png");
    {
        Shot shot;
        if (desk_.Capture(&shot))
            SavePng(shot, 0, 0, shot.width, shot.height, "desktop_two_windows.png");
    }

    // 1001's main window stays on top of the others; the About box it
    // opens (here through the program's command hand-over) comes above it.
    std::string state;
    RunCapture({"xprop", "-id", contacts, "_NET_WM_STATE"}, &state, desk_.Env(), 5000);
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_EQ(HandOver(SocketPath(), 1154), 1);
    const std::string about = WaitWindow(me.pid, "О программе", 20000, true);
    ASSERT_FALSE(about.empty()) << "no About box";
    std::string transient;
    RunCapture({"xprop", "-id", about, "WM_TRANSIENT_FOR"}, &transient, desk_.Env(), 5000);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(contacts));
    EXPECT_NE(transient.find(hex), std::string::npos) << "the box belongs to the main window: " << transient;
    // Stacked above it (the window manager's list runs from the bottom).
    EXPECT_TRUE(WaitUntil([&] {
        std::string stacking;
        RunCapture({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &stacking, desk_.Env(), 5000);
        char about_hex[32];
        std::snprintf(about_hex, sizeof about_hex, "0x%lx", std::stoul(about));
        const size_t a = stacking.find(about_hex), m = stacking.find(hex);
        return a != std::string::npos && m != std::string::npos && a > m;
    })) << "the About box is under the main window";
    {
        int ax = 0, ay = 0, aw = 0, ah = 0;
        Shot shot;
        if (desk_.Capture(&shot) && desk_.Geometry(about, &ax, &ay, &aw, &ah))
            SavePng(shot, 0, 0, shot.width, shot.height, "desktop_about_over_main_window.png");
    }
    me.Stop();
    peer.Stop();
}

}  // namespace
