// Presence between the client program on a real X desktop and a second user
// on the same kyvd. The user's contact list on the server holds the peer
// before the client's first login; the login is typed into the login
// window; the peer then comes online, goes away, away for long, comes back
// and disconnects, and after each step the peer's row in the main window's
// tree must show the status picture of that step (green online, yellow
// away, orange away for long, grey offline). The peer sees the user online,
// and then each status the user picks in the main window's status menu.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "client/tests/e2e/desktop_fixture.h"
#include "server/tests/session.h"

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
    // The main window's rectangle on the screen.
    Box Window(const std::string& id)
    {
        Box b;
        EXPECT_TRUE(desk_.Geometry(id, &b.x, &b.y, &b.w, &b.h));
        return b;
    }

    // Captures the screen until the picture in `where` is filled with
    // `colour` and shows the do-not-disturb sign or not as `sign` says, at
    // most timeout_ms; the last capture is left in *shot.
    bool WaitColour(const Box& where, uint32_t colour, int timeout_ms, Shot* shot, bool sign = false)
    {
        for (int waited = 0; waited < timeout_ms; waited += 200) {
            if (desk_.Capture(shot) && Dominant(*shot, where) == colour &&
                (PixelsOf(*shot, where, kSignRed) >= 4) == sign)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
};

TEST_F(PresenceE2ETest, TheTreeShowsThePeersStatusStepByStep)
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
    SavePng(offline, win.x, win.y, win.w, win.h, "presence_0_before.png");
    ASSERT_TRUE(listed) << "the peer's row never came up";

    // The peer comes online; the pixels that turned green are its picture.
    auto peer = std::make_unique<Session>();
    ASSERT_TRUE(peer->Login(port_, kPeer, kPeerPass, kSessionKey));
    ASSERT_TRUE(peer->GoOnline("OnLine"));
    Box row;
    Shot online;
    for (int i = 0; i < 150 && row.w == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    SavePng(online, win.x, win.y, win.w, win.h, "presence_1_online.png");
    ASSERT_GT(row.w, 0) << "the peer's row never turned green";
    EXPECT_EQ(Name(Dominant(online, row)), "green");
    // Before, the row's picture was not the green one.
    EXPECT_NE(Name(Dominant(offline, row)), "green");

    // The peer sees the user online.
    kyv_record status{};
    ASSERT_TRUE(ReadOwnStatus(*peer, kUser, &status));
    EXPECT_EQ(status.data, "OnLine");

    // Away, away for long, do not disturb (online with the sign over the
    // picture), back online: the same row's picture follows.
    const struct {
        const char* word;
        uint32_t colour;
        bool sign;
        const char* png;
    } steps[] = {
            {"AWAY", kYellow, false, "presence_2_away.png"},
            {"NA", kOrange, false, "presence_3_away_long.png"},
            {"DND", kGreen, true, "presence_4_do_not_disturb.png"},
            {"OnLine", kGreen, false, "presence_5_back_online.png"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.word);
        kyv_confirm c{};
        ASSERT_TRUE(peer->Sipm(0, 0, 0, kStatus, 0, step.word, &c));
        ASSERT_EQ(c.w[3], 0u);
        Shot shot;
        EXPECT_TRUE(WaitColour(row, step.colour, 30000, &shot, step.sign))
                << "the row shows " << Name(Dominant(shot, row)) << ", not " << Name(step.colour)
                << (step.sign ? " with" : " without") << " the do-not-disturb sign";
        SavePng(shot, win.x, win.y, win.w, win.h, step.png);
    }

    // The user changes the own status through the status button's menu at
    // the top right of the main window (items: online, offline, away, away
    // for long, do not disturb); the peer reads the new status from the
    // server, and the button's caption names it.
    const auto ownStatus = [&]() {
        kyv_record rec{};
        return ReadOwnStatus(*peer, kUser, &rec) ? rec.data : std::string("?");
    };
    const struct {
        int downs;  // arrow presses from the menu's top to the item
        const char* word;
        const char* png;
    } own[] = {
            {3, "AWAY", "presence_7_own_away.png"},
            {5, "DND", "presence_8_own_do_not_disturb.png"},
            {1, "OnLine", "presence_9_own_online.png"},
    };
    for (const auto& step : own) {
        SCOPED_TRACE(step.word);
        ASSERT_TRUE(desk_.Xdotool({"windowactivate", "--sync", main_window}));
        ASSERT_TRUE(desk_.Xdotool({"mousemove", "--window", main_window, std::to_string(win.w - 12), "10"}));
        ASSERT_TRUE(desk_.Xdotool({"click", "1"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // The menu opens under the status button, over the tree, painted:
        // its pictures are on the screen.
        Shot menu;
        ASSERT_TRUE(desk_.Capture(&menu));
        if (step.downs == 3)
            SavePng(menu, win.x, win.y - 24, win.w, 200, "presence_7_own_status_menu.png");
        const Box items{win.x, win.y + 20, win.w, 140};  // the peer online: no yellow in the tree
        EXPECT_GE(StatusPixels(menu, items)[kYellow], 30) << "the status menu is not on the screen";
        for (int i = 0; i < step.downs; ++i)
            ASSERT_TRUE(desk_.Xdotool({"key", "Down"}));
        ASSERT_TRUE(desk_.Xdotool({"key", "Return"}));
        std::string seen;
        for (int i = 0; i < 100 && seen != step.word; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen = ownStatus();
        }
        EXPECT_EQ(seen, step.word) << "the peer reads the user's status";
        Shot shot;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (desk_.Capture(&shot))
            SavePng(shot, win.x, win.y - 24, win.w, 120, step.png);
    }

    // The peer disconnects: offline, the grey picture again.
    peer.reset();
    Shot gone;
    EXPECT_TRUE(WaitColour(row, kGrey, 30000, &gone)) << "the row shows " << Name(Dominant(gone, row));
    SavePng(gone, win.x, win.y, win.w, win.h, "presence_6_offline.png");

    client.Stop();
}

}  // namespace
