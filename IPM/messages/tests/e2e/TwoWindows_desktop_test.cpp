// Two kyvcenter programs on a real X desktop (Xvfb, openbox) through the
// real kyvd, driven with xdotool as a user would: 1001 logs in in the login
// window, 1002 starts with a saved login; the user whose main window is in
// front picks the other in his contact list with the keys and presses
// Enter, clicks into the message window's editor, types a Cyrillic message
// and sends it with Ctrl+Enter; the other program's window opens on it. The
// text stored on both sides is the same, Cyrillic intact, and both windows
// are saved as pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
    // A window with that name other than `other` (minimized ones too
    // unless visibleOnly).
    std::string WaitWindow(const std::string& name, int timeout_ms, bool visibleOnly, const std::string& other = "")
    {
        for (int waited = 0; waited <= timeout_ms; waited += 200) {
            std::string out;
            std::vector<std::string> argv{"xdotool", "search"};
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
                if (!id.empty() && id != other && desk_.Geometry(id, &x, &y, &w, &h) && w > 100)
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
    bool WaitUntil(F cond)
    {
        for (int waited = 0; waited <= 30000; waited += 200) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // Activates the message window and clicks into its editor, as a user
    // would before typing.
    void ClickEditor(const std::string& window)
    {
        desk_.Xdotool({"windowactivate", "--sync", window});
        int x = 0, y = 0, w = 0, h = 0;
        for (int i = 0; i < 50 && !(desk_.Geometry(window, &x, &y, &w, &h) && h > 200); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        desk_.Xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + h - 90)});
        desk_.Xdotool({"click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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

TEST_F(TwoWindowsTest, TheMessageTypedInOneWindowReachesTheOther)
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

    // The user whose main window is in front picks the other in his contact
    // list and presses Enter.
    const std::string contacts = WaitWindow("Контакты", 30000, true);
    ASSERT_FALSE(contacts.empty());
    desk_.Xdotool({"windowactivate", contacts});
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(desk_.Geometry(contacts, &x, &y, &w, &h));
    ASSERT_TRUE(desk_.Xdotool({"mousemove", "--window", contacts, std::to_string(w / 2), std::to_string(h / 3)}));
    ASSERT_TRUE(desk_.Xdotool({"click", "1"}));
    ASSERT_TRUE(desk_.Xdotool({"key", "--delay", "100", "Home", "Down", "Return"}));
    const std::string first = WaitWindow("Переписка", 20000, true);
    ASSERT_FALSE(first.empty()) << "Enter on the contact opened no message window";

    // He types and sends with Ctrl+Enter. (xdotool may drop a character of
    // a Cyrillic text on a loaded machine: the texts are compared as stored
    // on both sides.)
    const std::string question = "Привет, как дела?";
    ClickEditor(first);
    ASSERT_TRUE(desk_.Xdotool({"type", "--delay", "120", question}));
    ASSERT_TRUE(desk_.Xdotool({"keydown", "Control_L"}));
    ASSERT_TRUE(desk_.Xdotool({"key", "Return"}));
    ASSERT_TRUE(desk_.Xdotool({"keyup", "Control_L"}));
    bool fromMe = false;
    std::string sent;
    ASSERT_TRUE(WaitUntil([&] {
        fromMe = !History(client_, kUser, kMsgOutgoing).empty();
        sent = fromMe ? History(client_, kUser, kMsgOutgoing) : History(peer_, kPeer, kMsgOutgoing);
        return !sent.empty();
    })) << "the question was not sent" << Grep(client_) << Grep(peer_);
    EXPECT_NE(sent.find(W("как дела")), std::string::npos) << cp1251_to_utf8(sent);
    const std::string& receiverRoot = fromMe ? peer_ : client_;
    const uint32_t receiver = fromMe ? kPeer : kUser;

    // The other's window opens on the message, Cyrillic intact.
    ASSERT_TRUE(WaitUntil([&] {
        return History(receiverRoot, receiver, kMsgIncomingUnread) + History(receiverRoot, receiver, kMsgIncomingRead) ==
               sent;
    })) << cp1251_to_utf8(sent);
    const std::string second = WaitWindow("Переписка", 20000, false, first);
    ASSERT_FALSE(second.empty()) << "no message window on the other side";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the views repaint
    Save(first, "desktop_message_window_sender.png");
    Save(second, "desktop_message_window_receiver.png");
    {
        Shot shot;
        if (desk_.Capture(&shot))
            SavePng(shot, 0, 0, shot.width, shot.height, "desktop_two_windows.png");
    }
    me.Stop();
    peer.Stop();
}

}  // namespace
