// Presence between two clients on the same kyvd: the client program on a
// real X desktop (user 1001, its login typed into the login window, its
// contact list on the server holding the peer before its first login) and
// a second client in this process (user 1002: the hub, its contact list and
// main window offscreen, the tree read directly). The peer comes online,
// goes away, away for long, do not disturb, back online and offline, and
// after each step the peer's row in the program's main window must show the
// status picture of that step (green online, yellow away, orange away for
// long, green with the red sign, grey offline), and the pencil while the
// peer types to the user. Then the user picks
// statuses in the program's status menu, and the peer's tree follows each,
// up to the program's exit.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "client/AppContactList.h"
#include "client/FormContact.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "client/SMControl.h"
#include "client/tests/e2e/desktop_fixture.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/ExVSTree.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "session/Account.h"
#include "session/OnlineClient.h"

namespace {

using namespace kyvdesk;

// The fill colours of the status pictures.
constexpr uint32_t kGreen = 0x28A03C;
constexpr uint32_t kYellow = 0xE6C81E;
constexpr uint32_t kOrange = 0xF08C14;
constexpr uint32_t kGrey = 0x969696;
// The unknown status of a contact never seen online, drawn pale.
constexpr uint32_t kUnknown = 0xCECECE;
// The do-not-disturb sign drawn over the status picture.
constexpr uint32_t kSignRed = 0xDC2828;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// How many pixels of each status colour lie inside a rectangle.
std::map<uint32_t, int> StatusPixels(const Shot& shot, const Box& b)
{
    std::map<uint32_t, int> n{{kGreen, 0}, {kYellow, 0}, {kOrange, 0}, {kGrey, 0}};
    for (int yy = std::max(0, b.y); yy < std::min(shot.height, b.y + b.h); ++yy)
        for (int xx = std::max(0, b.x); xx < std::min(shot.width, b.x + b.w); ++xx) {
            auto it = n.find(shot.At(xx, yy));
            if (it != n.end())
                ++it->second;
        }
    return n;
}

// The status colour that fills most of a rectangle, 0 when none does.
uint32_t Dominant(const Shot& shot, const Box& b)
{
    uint32_t best = 0;
    int most = 0;
    for (const auto& [colour, count] : StatusPixels(shot, b))
        if (count > most) {
            most = count;
            best = colour;
        }
    return most >= 40 ? best : 0;
}

// Pixels of one colour inside a rectangle.
int PixelsOf(const Shot& shot, const Box& b, uint32_t colour)
{
    int n = 0;
    for (int yy = std::max(0, b.y); yy < std::min(shot.height, b.y + b.h); ++yy)
        for (int xx = std::max(0, b.x); xx < std::min(shot.width, b.x + b.w); ++xx)
            n += shot.At(xx, yy) == colour;
    return n;
}

std::string Name(uint32_t colour)
{
    switch (colour) {
    case kGreen: return "green";
    case kYellow: return "yellow";
    case kOrange: return "orange";
    case kGrey: return "grey";
    default: return "none";
    }
}

class PresenceE2ETest : public DesktopFixture {
protected:
    void TearDown() override
    {
        Peers.reset();
        FreeTestHub(Hub);
        Folders.reset();
        DesktopFixture::TearDown();
    }

    // The second client in this process: the hub with this kyvd as its one
    // server, the two users in its catalogue and the user in its contact
    // list; signed in as the peer, and waits until it is online.
    bool StartPeer()
    {
        uitest::App();
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_peer");
        SetCommandLineParams({"kyvcenter"});
        const std::string data = GetDataFolder();
        std::filesystem::create_directories(data + "1002");
        std::ofstream(data + "kyv-center.ini")
                << "[KYV_Settings]\r\nAutoSetKyvServers=0\r\n[KYV_Servers]\r\nServersNumber=1\r\n"
                   "Server_1_Host=127.0.0.1\r\nServer_1_Port="
                << port_ << "\r\n";
        std::ofstream(data + "1002/profile.dat", std::ios::binary) << "DATE=100;RCV=100;VER=2;\r\n[ID=5;]Team\r\n1001=\r\n";
        Hub = MakeTestHub(&Tray, &Prompt);
        if (!Hub->SetupFinished())
            return false;
        Peers = std::make_unique<TBusProbe>();
        auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        if (!users)
            return false;
        users->AddElement(kUser, "Anna", 0, "<name>Anna</name>");
        users->AddElement(kPeer, "Peter", 0, "<name>Peter</name>");
        Hub->FRegContainer->SetActiveTrader(
                new TTrader(kPeer, std::string(reinterpret_cast<const char*>(kPeerPass), 16), "", "peer"), true);
        return uitest::WaitFor(
                [&] { return Hub->OnlineClient()->IsOnline() && Peers->Count(RM_SESSION_STARTED) > 0; }, 30000);
    }
    // The user's row in the peer's tree, and its status there.
    TBaseUser* UserInPeer() const { return Hub && Hub->ContactList() ? Hub->ContactList()->FindUser(kUser) : nullptr; }
    int UserStatusInPeer() const
    {
        TBaseUser* u = UserInPeer();
        return u ? u->Status : -1;
    }
    bool UserDndInPeer() const
    {
        auto* e = dynamic_cast<TUserElement*>(UsersCatalog()->FindElement(kUser));
        return e && (e->StatusFlags() & kStatusFlagDND);
    }

    // The main window's rectangle on the screen.
    Box Window(const std::string& id)
    {
        Box b;
        EXPECT_TRUE(desk_.Geometry(id, &b.x, &b.y, &b.w, &b.h));
        return b;
    }

    // Captures the screen until the picture in `where` is filled with
    // `colour` and shows the do-not-disturb sign or not as `sign` says, at
    // most timeout_ms, keeping this process's client running meanwhile; the
    // last capture is left in *shot.
    bool WaitColour(const Box& where, uint32_t colour, int timeout_ms, Shot* shot, bool sign = false)
    {
        for (int waited = 0; waited < timeout_ms; waited += 200) {
            if (desk_.Capture(shot) && Dominant(*shot, where) == colour &&
                (PixelsOf(*shot, where, kSignRed) >= 4) == sign)
                return true;
            uitest::ProcessEvents(200);
        }
        return false;
    }

    std::unique_ptr<TClientFolders> Folders;
    TRecordingTrayBackend Tray;
    TSilentHubPrompt Prompt;
    std::unique_ptr<TBusProbe> Peers;  // hears RM_SESSION_STARTED
    TKYVForm* Hub = nullptr;
};

TEST_F(PresenceE2ETest, EachClientSeesTheOthersStatusInItsTree)
{
    // The user's contact list as another installation left it on the server:
    // one group holding the peer.
    const std::string now = std::to_string(time(nullptr));
    Sql("INSERT INTO presentity (type, id, data, date_change, serverid, flag) VALUES (6147, " +
        std::to_string(kUser) + ", 'DATE=" + now + ";VER=2;\r\n[ID=5;]Group\r\n" + std::to_string(kPeer) +
        "=Peer\r\n', " + now + ", " + std::to_string(kSelfId) + ", 2)");

    DeskProc client;
    client.Start({KYVCENTER_PATH}, ClientEnv(), dir_ + "/kyvcenter.txt");
    TypeLogin();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitOnlineMark(kUser, 60000)) << ReadFile(dir_ + "/kyvcenter.txt") << ReadFile(dir_ + "/kyv.log");

    const std::string main_window = desk_.WaitWindow("Контакты", 30000);
    ASSERT_FALSE(main_window.empty()) << "no main window after the login";
    ASSERT_TRUE(desk_.Xdotool({"windowactivate", "--sync", main_window}));
    const Box win = Window(main_window);
    ASSERT_GT(win.w, 100);
    ASSERT_GT(win.h, 100);

    // The peer has never been online: its row shows the pale picture of an
    // unknown status, or the grey one once the statuses have come. Wait for
    // the list to come up with it.
    Shot offline;
    bool listed = false;
    for (int i = 0; i < 150 && !listed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(desk_.Capture(&offline));
        int n = 0;
        for (int yy = win.y; yy < win.y + win.h; ++yy)
            for (int xx = win.x; xx < win.x + win.w; ++xx)
                n += offline.At(xx, yy) == kUnknown || offline.At(xx, yy) == kGrey;
        listed = n >= 90;
    }
    SavePng(offline, win.x, win.y - 24, win.w, win.h + 24, "presence_0_before.png");
    ASSERT_TRUE(listed) << "the peer's row never came up";

    // The peer's client starts here and comes online: it sees the user
    // online in its tree, and the pixels that turned green in the program's
    // window are the peer's picture.
    ASSERT_TRUE(StartPeer()) << ReadFile(dir_ + "/kyv.log");
    EXPECT_TRUE(uitest::WaitFor([&] { return UserStatusInPeer() == kStatusOnline; }, 60000))
            << "the peer's tree shows the user as " << UserStatusInPeer();
    Box row;
    Shot online;
    for (int i = 0; i < 150 && row.w == 0; ++i) {
        uitest::ProcessEvents(200);
        ASSERT_TRUE(desk_.Capture(&online));
        // The group's picture above turns green too: the peer's row is the
        // lowest one that did.
        int bottom = -1;
        for (int yy = win.y; yy < win.y + win.h; ++yy)
            for (int xx = win.x; xx < win.x + win.w; ++xx)
                if (online.At(xx, yy) == kGreen && offline.At(xx, yy) != kGreen)
                    bottom = yy;
        int x0 = win.x + win.w, y0 = bottom, x1 = -1, n = 0;
        for (int yy = std::max(win.y, bottom - 15); yy <= bottom; ++yy)
            for (int xx = win.x; xx < win.x + win.w; ++xx)
                if (online.At(xx, yy) == kGreen && offline.At(xx, yy) != kGreen) {
                    x0 = std::min(x0, xx);
                    y0 = std::min(y0, yy);
                    x1 = std::max(x1, xx);
                    ++n;
                }
        // One status picture: a filled circle of at most 16 by 16.
        if (n >= 60 && x1 - x0 < 16)
            row = Box{x0, y0, x1 - x0 + 1, bottom - y0 + 1};
    }
    SavePng(online, win.x, win.y - 24, win.w, win.h + 24, "presence_1_online.png");
    ASSERT_GT(row.w, 0) << "the peer's row never turned green";
    EXPECT_EQ(Name(Dominant(online, row)), "green");
    // Before, the row's picture was not the green one.
    EXPECT_NE(Name(Dominant(offline, row)), "green");

    // The peer picks away, away for long, do not disturb (online with the
    // sign over the picture), back online: the same row's picture follows.
    TContactList* peerList = Hub->ContactList();
    ASSERT_NE(peerList, nullptr);
    const struct {
        int status;
        uint32_t colour;
        bool sign;
        const char* png;
    } steps[] = {
            {kStatusAway, kYellow, false, "presence_2_away.png"},
            {kStatusNA, kOrange, false, "presence_3_away_long.png"},
            {kStatusDoNotDisturb, kGreen, true, "presence_4_do_not_disturb.png"},
            {kStatusOnline, kGreen, false, "presence_5_back_online.png"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.png);
        peerList->SetMyStatus(step.status);
        Shot shot;
        EXPECT_TRUE(WaitColour(row, step.colour, 30000, &shot, step.sign))
                << "the row shows " << Name(Dominant(shot, row)) << ", not " << Name(step.colour)
                << (step.sign ? " with" : " without") << " the do-not-disturb sign";
        SavePng(shot, win.x, win.y - 24, win.w, win.h + 24, step.png);
    }

    // The peer types to the user: the row shows the pencil instead of the
    // status picture until the peer stops.
    const auto waitRow = [&](const std::function<bool(std::map<uint32_t, int>&)>& ok, Shot* shot) {
        for (int waited = 0; waited < 20000; waited += 200) {
            if (desk_.Capture(shot)) {
                auto n = StatusPixels(*shot, row);
                if (ok(n))
                    return true;
            }
            uitest::ProcessEvents(200);
        }
        return false;
    };
    ASSERT_NE(SMControl(), nullptr);
    ASSERT_TRUE(SMControl()->SendTypingNotice(kUser, true));
    Shot typing;
    EXPECT_TRUE(waitRow([](auto& n) { return n[kGreen] < 20 && n[kYellow] >= 15; }, &typing))
            << "no pencil in the peer's row";
    SavePng(typing, win.x, win.y - 24, win.w, 100, "presence_6_typing.png");
    ASSERT_TRUE(SMControl()->SendTypingNotice(kUser, false));
    EXPECT_TRUE(waitRow([](auto& n) { return n[kGreen] >= 60; }, &typing)) << "the pencil stayed";

    // The user picks statuses in the program's status menu, at the top
    // right of its main window (items: online, offline, away, away for long,
    // do not disturb), with the mouse: the menu is painted over the tree,
    // and the peer's tree shows each status.
    const struct {
        int row;  // the item's row in the menu, from 0
        int status;
        bool dnd;
        const char* png;
    } own[] = {
            {2, kStatusAway, false, "presence_8_own_away.png"},
            {4, kStatusOnline, true, "presence_9_own_do_not_disturb.png"},
            {0, kStatusOnline, false, "presence_10_own_online.png"},
    };
    // The program's open menu: a window of its own beside the main
    // window, taller than a hint.
    const auto openMenu = [&](Box* menu) {
        for (int waited = 0; waited < 10000; waited += 100) {
            for (const std::string& id : desk_.FindWindows("--classname", "kyvcenter"))
                if (id != main_window && desk_.Geometry(id, &menu->x, &menu->y, &menu->w, &menu->h) &&
                    menu->h >= 100 && menu->h < 300 && menu->w >= 100)
                    return true;
            uitest::ProcessEvents(100);
        }
        return false;
    };
    for (const auto& step : own) {
        SCOPED_TRACE(step.png);
        ASSERT_TRUE(desk_.Xdotool({"windowactivate", "--sync", main_window}));
        ASSERT_TRUE(desk_.Xdotool({"mousemove", "--window", main_window, std::to_string(win.w - 12), "10"}));
        ASSERT_TRUE(desk_.Xdotool({"click", "1"}));
        Box menuBox;
        ASSERT_TRUE(openMenu(&menuBox)) << "the status menu did not open";
        uitest::ProcessEvents(300);
        Shot menu;
        ASSERT_TRUE(desk_.Capture(&menu));
        if (step.row == 2)
            SavePng(menu, win.x, win.y - 24, win.w, 200, "presence_7_own_status_menu.png");
        // The peer is online: the yellow is the menu's "away" picture.
        EXPECT_GE(StatusPixels(menu, menuBox)[kYellow], 30) << "the status menu is not on the screen";
        // The five statuses lead the menu (the own public note's item
        // follows them under a separator): the item's row is chosen with
        // the arrow keys from the top.
        for (int i = 0; i <= step.row; ++i)
            ASSERT_TRUE(desk_.Xdotool({"key", "Down"}));
        uitest::ProcessEvents(200);
        ASSERT_TRUE(desk_.Xdotool({"key", "Return"}));
        EXPECT_TRUE(uitest::WaitFor([&] { return UserStatusInPeer() == step.status && UserDndInPeer() == step.dnd; },
                                    60000))
                << "the peer's tree shows " << UserStatusInPeer() << (UserDndInPeer() ? " with" : " without")
                << " the do-not-disturb flag";
        Shot shot;
        uitest::ProcessEvents(300);
        if (desk_.Capture(&shot))
            SavePng(shot, win.x, win.y - 24, win.w, 100, step.png);
    }
    // The peer's own main window, offscreen, with the user in its tree.
    if (TFormContact* form = Hub->MainWindow()) {
        form->SetBounds(0, 0, 220, 300);
        form->Show();
        // The pictures fade from one status to the next: the shot shows
        // them settled.
        EXPECT_TRUE(uitest::WaitFor([&] { return !peerList->AnimationRunning(); }, 60000));
        uitest::ProcessEvents(50);
        uitest::SaveScreenshot(uitest::Render(form), "presence_peer_main_window");
        EXPECT_EQ(form->ContactsTree->Text(UserInPeer()->Node, 0), "Anna");
    }

    // The peer goes offline: grey in the program's tree.
    peerList->GoOffline();
    Shot gone;
    EXPECT_TRUE(WaitColour(row, kGrey, 30000, &gone)) << "the row shows " << Name(Dominant(gone, row));
    SavePng(gone, win.x, win.y - 24, win.w, win.h + 24, "presence_11_offline.png");

    // The peer comes back; the program ends: the user is offline in the
    // peer's tree.
    peerList->SetMyStatus(kStatusOnline);
    ASSERT_TRUE(uitest::WaitFor([&] { return UserStatusInPeer() == kStatusOnline; }, 30000))
            << "the peer's tree shows " << UserStatusInPeer() << " after coming back";
    client.Stop();
    EXPECT_TRUE(uitest::WaitFor([&] { return UserStatusInPeer() == kStatusOffline; }, 30000))
            << "the peer's tree shows " << UserStatusInPeer() << " after the program ended";
}

}  // namespace
