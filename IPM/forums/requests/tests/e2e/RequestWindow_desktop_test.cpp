// The request window on a real X desktop (Xvfb with openbox): shown for a
// pushed request, it is a top-most window at the bottom right of the work
// area of the screen, 10 pixels in from its right and bottom edges.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "IPM/forums/requests/KYVUserCallBack.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/tests/model_fixture.h"
#include "client/tests/e2e/xdesktop.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// Starts a private X display with a window manager, points this process at it and opens the
// request window there through the same job path the session uses. The placement and the top-most
// state are then read back from the X server, not from the form, so they show what the window
// manager accepted. The display is shared by the suite and must be running before the application
// object is created. Window changes arrive with a delay, so the checks poll with a time limit.
kyvdesk::Desktop* Desk = nullptr;
TTempDir* DeskDir = nullptr;

class RequestWindowDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        DeskDir = new TTempDir("ucbdesk");
        Desk = new kyvdesk::Desktop();
        std::string error;
        ASSERT_TRUE(Desk->Start(DeskDir->dir.string(), &error, false)) << error;
        // This process's windows go to that display.
        setenv("DISPLAY", Desk->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        uitest::App();
    }
    static void TearDownTestSuite()
    {
        // The application stays (one per process); the desktop goes.
        delete Desk;
        Desk = nullptr;
        delete DeskDir;
        DeskDir = nullptr;
    }
};

TEST_F(RequestWindowDesktopTest, TopMostAtTheBottomRightOfTheWorkArea)
{
    kyv_model_test::TModelWithDb model;
    ASSERT_TRUE(model.Connected);
    model.Client.GetOrCreateCatalog(14);
    model.AddBoth(14, 1, "vote",
                  "<KYV_DE_DOCUMENT_TYPE>ucb.vote</KYV_DE_DOCUMENT_TYPE><p>__q__</p>"
                  "<p><input type=button value=OK status=2></p><edit v>");
    TTempDir dir("ucbdeskdb");
    TADOSimpleBridge db(dir.File("history.mdb"));
    db.ScriptResource = "SQL_HISTORY";
    ASSERT_TRUE(db.Connect());
    TOnlineClient client(nullptr);
    client.SetUser(1002, std::string(32, '\x01'));
    // Declared after the model, the bridge and the client, whose addresses it is given, so that it
    // is destroyed before them.
    TKYVUserCallBack cb(nullptr);
    cb.SetOnlineClient(&client);
    cb.SetHistoryBridge(&db);
    cb.SetCatalogClient(&model.Client);

    TUcbRecord r;
    r.Kind = kUcbNewRequest;
    // The user id is stored low byte first: EA 03 is 0x03EA, or 1002, the user set on the client
    // above.
    r.Uid[0] = 0xEA;
    r.Uid[1] = 0x03;
    r.Sid[15] = 1;
    // No start or end date is given, so the request can be shown at once under the real clock.
    r.Text = "<skin>ucb.vote</skin><initvalues><q>Confirm the deal?</q></initvalues>";
    auto* job = new TRIPMJob();
    job->ServerId = 1;
    job->MsgNumber = 1;
    job->Id = 1001;
    job->TypeCode = (50 << 8) | 9;
    job->Time = 1766000000;
    job->Text = WriteUcbRecord(r);
    bool free = true, handled = false;
    cb.ProcessMessage(job, free, handled);
    ASSERT_TRUE(handled);
    // The record passes through the worker thread before a window appears; RequestWindow() is null
    // until then.
    ASSERT_TRUE(uitest::WaitFor([&] { return cb.RequestWindow() != nullptr; }, 30000));

    // The window as the window manager took it.
    std::string id;
    // The form existing does not mean the window is mapped yet, so the search by name is repeated
    // until it finds one.
    ASSERT_TRUE(uitest::WaitFor(
        [&] {
            const auto ids = Desk->FindWindows("--name", "KYV");
            if (!ids.empty())
                id = ids.front();
            return !id.empty();
        },
        30000));
    std::string state;
    ASSERT_TRUE(uitest::WaitFor(
        [&] {
            // The window manager sets this property in its own time; the text is read anew on each
            // try and the last one is printed on failure.
            kyvdesk::RunCapture({"xprop", "-id", id, "_NET_WM_STATE"}, &state, Desk->Env(), 5000);
            return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        },
        30000))
        << state;
    std::string area;
    ASSERT_EQ(kyvdesk::RunCapture({"xprop", "-root", "_NET_WORKAREA"}, &area, Desk->Env(), 5000), 0);
    int ax = 0, ay = 0, aw = 0, ah = 0;
    // The numbers follow the equals sign. Without one, find gives npos, adding 1 wraps to 0, and
    // the scan starts at the beginning of the text, where the count of 4 catches an unexpected
    // reply.
    ASSERT_EQ(sscanf(area.c_str() + area.find('=') + 1, " %d, %d, %d, %d", &ax, &ay, &aw, &ah), 4) << area;
    // Its frame ends 10 pixels in from the work area's right and bottom
    // edges: the client area lies inside that frame.
    int x = 0, y = 0, w = 0, h = 0;
    bool placed = uitest::WaitFor(
        [&] {
            if (!Desk->Geometry(id, &x, &y, &w, &h))
                return false;
            // Gaps left between the client area and the point 10 pixels inside the work area. With
            // a work area 1280 wide at 0 and a client area from 1000 to 1268, right is 1280 - 10 -
            // 1268 = 2. Up to 12 pixels are allowed for the frame; a negative gap means the window
            // reaches too far.
            const int right = ax + aw - 10 - (x + w), bottom = ay + ah - 10 - (y + h);
            return right >= 0 && right <= 12 && bottom >= 0 && bottom <= 12;
        },
        30000);
    EXPECT_TRUE(placed) << "window " << x << "," << y << " " << w << "x" << h << " in the work area " << ax << ","
                        << ay << " " << aw << "x" << ah << " form " << cb.RequestWindow()->Left() << ","
                        << cb.RequestWindow()->Top() << " " << cb.RequestWindow()->Width() << "x"
                        << cb.RequestWindow()->Height() << " client " << cb.RequestWindow()->ClientWidth() << "x"
                        << cb.RequestWindow()->ClientHeight() << " qt " << cb.RequestWindow()->Widget()->geometry().x()
                        << "," << cb.RequestWindow()->Widget()->geometry().y() << " "
                        << cb.RequestWindow()->Widget()->geometry().width() << "x"
                        << cb.RequestWindow()->Widget()->geometry().height() << " frame "
                        << cb.RequestWindow()->Widget()->frameGeometry().width() << "x"
                        << cb.RequestWindow()->Widget()->frameGeometry().height();
}

}  // namespace
