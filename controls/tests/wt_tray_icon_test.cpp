// The tray icon: clicks on a hand-driven click timer, menus, tip, balloon,
// animation frames and the return of a tray host, against the recording
// tray backend.

#include "platform/ui/tests/ui_harness.h"

#include <QStyleHints>

#include <stdexcept>

#include "controls/WTTrayIcon.h"
#include "platform/core/cp1251.h"
#include "platform/ui/controls.h"
#include "platform/ui/messages.h"

namespace {

// Counts what the icon reports.
struct TClickLog : TObject {
    int Clicks = 0;
    int DblClicks = 0;
    int BalloonClicks = 0;
    void Click(TObject*) { ++Clicks; }
    void DblClick(TObject*) { ++DblClicks; }
    void BalloonClick(TObject*) { ++BalloonClicks; }
};

// A popup menu that records being shown instead of opening.
class TRecordingMenu : public TPopupMenu {
public:
    // Only counts the call: no window opens and no event loop starts, so a click sent by a test
    // returns straight away. The coordinates are ignored.
    void Popup(int, int) override { ++Shown; }
    int Shown = 0;
};

// An icon whose picture can be made to fail, as a broken icon would.
class TFailingIcon : public TWTrayIcon {
public:
    // Off at first, so the icon can be shown normally before a test switches the failure on.
    bool Fail = false;

protected:
    // Throws before the base class is reached, so while Fail is set no new picture is prepared and
    // the exception goes to whoever asked for the update.
    void UpdateIcon() override
    {
        if (Fail)
            throw std::runtime_error("no picture");
        TWTrayIcon::UpdateIcon();
    }
};

// One solid colour, so pixel (0, 0) is enough to identify the whole picture. Colours made with
// qRgb have full alpha, which lets tests compare the pixel for equality.
QImage Filled(QRgb rgb)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(rgb);
    return img;
}

// Each test gets a new fixture object and so a fresh Fake. Icons are locals of the test bodies:
// they are destroyed before TearDown, while the fake backend is still installed, and their final
// tray calls are recorded there.
class WTTrayIconTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        SetTrayBackend(&Fake);
    }
    void TearDown() override
    {
        // The global backend pointer is withdrawn before Fake is destroyed with the fixture;
        // otherwise it would dangle between tests.
        SetTrayBackend(nullptr);
        uitest::UiTest::TearDown();
    }

    // Delivers one tray callback through the manager's window.
    void Mouse(TWTrayIcon& icon, uint32_t what)
    {
        // A failed ASSERT here leaves only this helper, not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(Fake.SimulateMouse(icon.IconId(), what));
        // Lets queued events run, so the caller can check results as soon as the helper returns.
        uitest::ProcessEvents();
    }

    // Filters by icon ID because all icons share one recording. The entries are copies, so a
    // result stays usable after Fake.ClearCalls().
    std::vector<TRecordingTrayBackend::Call> CallsOf(const TWTrayIcon& icon, uint32_t message)
    {
        std::vector<TRecordingTrayBackend::Call> out;
        for (const auto& c : Fake.Calls())
            if (c.Data.ID == icon.IconId() && c.Message == message)
                out.push_back(c);
        return out;
    }

    TRecordingTrayBackend Fake;
};

TEST_F(WTTrayIconTest, ClicksAndDoubleClicksOnTheClickTimer)
{
    struct Row {
        const char* name;
        bool dblHandler;   // OnDblClick assigned
        bool hostDbl;      // the tray host reports double clicks
        std::vector<uint32_t> mouse;
        int clicksAtOnce;  // before the click timer fires
        bool timerRuns;
        // A total since the row began, not the number added by the timer.
        int clicks;        // after it fired
        int dblClicks;
    };
    // With a double-click handler a click has to wait, since a second press may follow. In the
    // third row down, up, double click, up leaves the timer running with 0 clicks; firing it still
    // adds none, and the row ends with 0 clicks and 1 double click. Without the handler there is
    // nothing to wait for, and the click counts at once.
    const Row rows[] = {
        {"click without double-click handler", false, true, {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1, false, 1, 0},
        {"click waits for the timer", true, true, {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0, true, 1, 0},
        {"double click reports no click", true, true,
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}, 0, true, 0, 1},
        {"button up without down", true, true, {WM_LBUTTONUP}, 0, false, 0, 0},
        {"StatusNotifier activation is the double click", true, false,
         {WM_LBUTTONDOWN, WM_LBUTTONUP}, 0, true, 0, 1},
        {"StatusNotifier activation without handler clicks", false, false,
         {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1, false, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fake.HostDoubleClicks = r.hostDbl;
        // Log and icon are new for each row, so counts start at 0 and no timer state carries over.
        // The log is declared first and therefore outlives the icon whose handlers point to it.
        TClickLog log;
        TWTrayIcon icon;
        icon.OnClick = TNotifyEvent(&log, &TClickLog::Click);
        if (r.dblHandler)
            icon.OnDblClick = TNotifyEvent(&log, &TClickLog::DblClick);
        icon.SetVisible(true);
        for (uint32_t m : r.mouse)
            Mouse(icon, m);
        EXPECT_EQ(log.Clicks, r.clicksAtOnce);
        EXPECT_EQ(icon.ClickTimer()->Enabled(), r.timerRuns);
        // The system's double-click time plus 300 ms: a setting of 400 gives 700. The interval is
        // expected even in rows where the timer never starts.
        EXPECT_EQ(icon.ClickTimer()->Interval(),
                  uint32_t(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 300);
        if (icon.ClickTimer()->Enabled())
            icon.ClickTimerFired(icon.ClickTimer());  // the clock reaches the timer
        EXPECT_FALSE(icon.ClickTimer()->Enabled());
        EXPECT_EQ(log.Clicks, r.clicks);
        EXPECT_EQ(log.DblClicks, r.dblClicks);
    }
}

TEST_F(WTTrayIconTest, MenusOfLeftAndRightClick)
{
    struct Row {
        const char* name;
        // Also selects the button: WM_LBUTTONUP gets a button-down sent first, WM_RBUTTONUP is
        // sent alone.
        uint32_t up;  // the button-up message
        bool dropDown, popup;
        int dropShown, popupShown, clicks;
    };
    // The buttons differ: a drop-down menu on the left is shown in addition to the click, while a
    // popup menu on the right replaces it. OnDblClick stays unassigned, so left clicks count
    // without the click timer.
    const Row rows[] = {
        {"left with drop-down menu: menu and click", WM_LBUTTONUP, true, true, 1, 0, 1},
        {"left without menu: click", WM_LBUTTONUP, false, true, 0, 0, 1},
        {"right with popup menu: menu only", WM_RBUTTONUP, true, true, 0, 1, 0},
        {"right without popup menu: click", WM_RBUTTONUP, true, false, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TClickLog log;
        TRecordingMenu drop, popup;
        TWTrayIcon icon;
        icon.OnClick = TNotifyEvent(&log, &TClickLog::Click);
        if (r.dropDown)
            icon.SetDropDownMenu(&drop);
        if (r.popup)
            icon.SetPopupMenu(&popup);
        icon.SetVisible(true);
        // A left button-up counts as a click only after a button-down; a right button-up needs
        // none.
        if (r.up == WM_LBUTTONUP)
            Mouse(icon, WM_LBUTTONDOWN);
        Mouse(icon, r.up);
        EXPECT_EQ(drop.Shown, r.dropShown);
        EXPECT_EQ(popup.Shown, r.popupShown);
        EXPECT_EQ(log.Clicks, r.clicks);
        if (r.dropShown) {
            // The recording menu's Popup sets nothing but its counter, so this value has to come
            // from the icon's side.
            EXPECT_EQ(drop.PopupComponent(), &icon);
        }
        if (r.popupShown) {
            EXPECT_EQ(popup.PopupComponent(), &icon);
        }
    }
}

// A right click opens the real popup menu; its item's command runs and
// the tray's OnClick does not.
TEST_F(WTTrayIconTest, RightClickOpensTheRealPopupMenu)
{
    struct THandlers : TObject {
        int Chosen = 0;
        void Choose(TObject*) { ++Chosen; }
    } h;
    TClickLog log;
    TPopupMenu menu;
    for (const char* cap : {"Открыть КУВ-Центр", "Статус: в сети", "-", "Выход"}) {
        auto* item = new TMenuItem(&menu);
        item->SetCaption(W(cap));
        item->OnClick = TNotifyEvent(&h, &THandlers::Choose);
        menu.Items()->Add(item);
    }
    TWTrayIcon icon;
    icon.OnClick = TNotifyEvent(&log, &TClickLog::Click);
    icon.SetPopupMenu(&menu);
    icon.SetVisible(true);
    QImage shot;
    QStringList texts;
    // Armed before the click so that it can run while the menu is open. The callback closes the
    // menu itself. If no menu is open, its ASSERT leaves only the lambda; shot then stays null and
    // the check after the click ends the test.
    QTimer::singleShot(50, [&] {
        QMenu* m = menu.OpenMenu();
        ASSERT_NE(m, nullptr);
        shot = m->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QAction* a : m->actions())
            texts << a->text();
        // Triggers the first item only. Every item shares the handler, so Chosen must end at
        // exactly 1.
        m->actions().value(0)->trigger();
        m->close();
    });
    Mouse(icon, WM_RBUTTONUP);
    EXPECT_EQ(h.Chosen, 1);
    EXPECT_EQ(log.Clicks, 0);
    EXPECT_EQ(menu.PopupComponent(), &icon);
    ASSERT_FALSE(shot.isNull());
    uitest::SaveScreenshot(shot, "tray_popup_menu");
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Выход")));
    EXPECT_GT(shot.width(), 100);
}

// A double click while a modal dialog is open brings the dialog to the
// front (another form was in front), and OnDblClick runs.
TEST_F(WTTrayIconTest, DoubleClickFrontsTheModalDialogFirst)
{
    struct TProbe : TObject {
        // Zero until the handler runs, so the wait below can use it as a flag.
        HWND ForegroundAtDblClick = 0;
        void DblClick(TObject*) { ForegroundAtDblClick = GetForegroundWindow(); }
    } probe;
    TForm other, dialog;
    other.SetBounds(0, 0, 200, 100);
    dialog.SetBounds(50, 50, 200, 100);
    TWTrayIcon icon;
    icon.OnDblClick = TNotifyEvent(&probe, &TProbe::DblClick);
    icon.SetVisible(true);
    bool delivered = false;
    // Must be armed before ShowModal, which does not return until the dialog has a modal result.
    // Everything in the callback happens while the dialog is open.
    QTimer::singleShot(50, [&] {
        other.Show();
        SetForegroundWindow(other.Handle());
        uitest::WaitFor([&] { return GetForegroundWindow() == other.Handle(); }, 2000);
        // Sent directly instead of through Mouse; the waits that follow process the events.
        Fake.SimulateMouse(icon.IconId(), WM_LBUTTONDBLCLK);
        uitest::WaitFor([&] { return probe.ForegroundAtDblClick != 0; }, 2000);
        // Activation arrives through the window system's events.
        delivered = uitest::WaitFor([&] { return GetForegroundWindow() == dialog.Handle(); }, 2000);
        // Reached even when a wait times out, so a failure cannot leave ShowModal running forever.
        dialog.SetModalResult(mrCancel);
    });
    dialog.ShowModal();
    EXPECT_NE(probe.ForegroundAtDblClick, HWND(0));  // OnDblClick ran
    EXPECT_TRUE(delivered);  // and the modal dialog came to the front
}

TEST_F(WTTrayIconTest, FreedMenusAreForgotten)
{
    TWTrayIcon icon;
    auto* menu = new TRecordingMenu;
    icon.SetPopupMenu(menu);
    // The same menu fills both roles, so a single delete has to clear both pointers.
    icon.SetDropDownMenu(menu);
    delete menu;
    EXPECT_EQ(icon.PopupMenu(), nullptr);
    EXPECT_EQ(icon.DropDownMenu(), nullptr);
    TClickLog log;
    icon.OnClick = TNotifyEvent(&log, &TClickLog::Click);
    icon.SetVisible(true);
    // With the menu forgotten, a right click falls back to OnClick, as for an icon that never had
    // a popup menu.
    Mouse(icon, WM_RBUTTONUP);
    EXPECT_EQ(log.Clicks, 1);
}

TEST_F(WTTrayIconTest, AddTipAndDelete)
{
    // Longer than the tip field, which holds 127 characters and a terminator: 200 are cut to 127.
    const std::string hint(200, 'x');
    {
        TWTrayIcon icon;
        icon.SetHint(hint);
        EXPECT_TRUE(Fake.Calls().empty());  // not in the tray yet
        icon.SetVisible(true);
        auto adds = CallsOf(icon, NIM_ADD);
        ASSERT_EQ(adds.size(), 1u);
        EXPECT_EQ(adds[0].Data.Tip, hint.substr(0, 127));
        EXPECT_EQ(adds[0].Data.Flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
        EXPECT_EQ(adds[0].Data.CallbackMessage, kWM_TRAYICON);
        EXPECT_EQ(adds[0].Data.Wnd, TrayIconManagerWindow());
        ASSERT_EQ(CallsOf(icon, NIM_SETVERSION).size(), 1u);
        EXPECT_EQ(CallsOf(icon, NIM_SETVERSION)[0].Data.TimeoutOrVersion, 0u);

        Fake.ClearCalls();
        icon.SetHint("short");
        icon.SetHint("short");  // unchanged: no call
        auto mods = CallsOf(icon, NIM_MODIFY);
        ASSERT_EQ(mods.size(), 1u);
        EXPECT_EQ(mods[0].Data.Flags, NIF_TIP);
        EXPECT_EQ(mods[0].Data.Tip, "short");
        // Empties the record just before the scope ends, so what remains afterwards comes from the
        // icon's destructor alone.
        Fake.ClearCalls();
    }
    // Freeing a visible icon takes it out of the tray, and the last icon
    // takes the manager's window with it.
    ASSERT_EQ(Fake.Calls().size(), 1u);
    EXPECT_EQ(Fake.Calls()[0].Message, NIM_DELETE);
    EXPECT_EQ(TrayIconManagerWindow(), HWND(0));
}

TEST_F(WTTrayIconTest, AnimationFramesInTurnAndTheStillIconAfter)
{
    TWTrayIcon icon;
    TIcon still;
    still.AssignImage(Filled(qRgb(0, 0, 0)));
    icon.SetIcon(&still);
    icon.SetVisible(true);

    icon.SetAnimate(true);  // no frames: stays off
    EXPECT_FALSE(icon.Animate());
    EXPECT_FALSE(icon.AnimateTimer()->Enabled());
    EXPECT_EQ(icon.CurrentPicture().pixel(0, 0), qRgb(0, 0, 0));

    // All four differ, so a pixel tells which frame was sent.
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    TImageList frames;
    for (QRgb c : colours)
        frames.AddImage(Filled(c));
    icon.SetAnimateImages(&frames);
    icon.SetAnimateInterval(120);
    icon.SetAnimate(true);
    EXPECT_TRUE(icon.Animate());
    EXPECT_TRUE(icon.AnimateTimer()->Enabled());
    EXPECT_EQ(icon.AnimateTimer()->Interval(), 120u);
    EXPECT_EQ(icon.CurrentPicture().pixel(0, 0), colours[0]);
    // Starting the animation shows frame 0, so the first step gives 1. After 3, the last of four
    // frames, the index wraps to 0.
    const int expected[] = {1, 2, 3, 0, 1};
    for (int want : expected) {
        Fake.ClearCalls();
        // Called by hand in place of the timer, so exactly one step, and one NIM_MODIFY carrying
        // only the picture, is expected per pass.
        icon.AnimateStep(icon.AnimateTimer());
        SCOPED_TRACE(want);
        EXPECT_EQ(icon.FrameIndex(), want);
        auto mods = CallsOf(icon, NIM_MODIFY);
        ASSERT_EQ(mods.size(), 1u);
        EXPECT_EQ(mods[0].Data.Flags, NIF_ICON);
        EXPECT_EQ(mods[0].Data.Icon.pixel(0, 0), colours[want]);
    }
    icon.SetAnimate(false);
    EXPECT_FALSE(icon.AnimateTimer()->Enabled());
    EXPECT_EQ(icon.CurrentPicture().pixel(0, 0), qRgb(0, 0, 0));

    // Frames freed while animating: the animation stops on the still icon.
    auto* gone = new TImageList;
    // One frame is enough for the animation to start.
    gone->AddImage(Filled(colours[2]));
    icon.SetAnimateImages(gone);
    icon.SetAnimate(true);
    EXPECT_TRUE(icon.Animate());
    delete gone;
    EXPECT_EQ(icon.AnimateImages(), nullptr);
    EXPECT_FALSE(icon.Animate());
    EXPECT_FALSE(icon.AnimateTimer()->Enabled());
    EXPECT_EQ(icon.CurrentPicture().pixel(0, 0), qRgb(0, 0, 0));
}

TEST_F(WTTrayIconTest, BalloonClearsThePreviousOneAndReportsItsClick)
{
    TWTrayIcon icon;
    TClickLog log;
    EXPECT_FALSE(icon.ShowBalloon("t", "x", kBalloonInfo, 10, nullptr));  // not in the tray

    icon.SetVisible(true);
    Fake.ClearCalls();
    // Both exceed their fields: the title is cut from 80 to 63 characters, the text from 300 to
    // 255.
    const std::string title(80, 'T'), text(300, 'b');
    EXPECT_TRUE(icon.ShowBalloon(title, text, kBalloonError, 10,
                                 TNotifyEvent(&log, &TClickLog::BalloonClick)));
    auto mods = CallsOf(icon, NIM_MODIFY);
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_TRUE(mods[0].Data.Flags & NIF_INFO);  // the previous balloon goes first
    EXPECT_EQ(mods[0].Data.BalloonText, "");
    EXPECT_TRUE(mods[1].Data.Flags & NIF_INFO);
    EXPECT_EQ(mods[1].Data.BalloonText, text.substr(0, 255));
    EXPECT_EQ(mods[1].Data.BalloonTitle, title.substr(0, 63));
    // The timeout is given in seconds and sent in milliseconds: 10 becomes 10000.
    EXPECT_EQ(mods[1].Data.TimeoutOrVersion, 10000u);
    EXPECT_EQ(mods[1].Data.InfoFlags, NIIF_ERROR);

    Mouse(icon, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(log.BalloonClicks, 1);

    // Makes the backend report failure, which ShowBalloon must pass on. The calls are still
    // recorded, so the timeout can be checked.
    Fake.Result = false;
    EXPECT_FALSE(icon.ShowBalloon("t", "x", kBalloonInfo, 999, nullptr));
    // The timeout is capped at 255 seconds: 999 is sent as 255000, not 999000.
    EXPECT_EQ(CallsOf(icon, NIM_MODIFY).back().Data.TimeoutOrVersion, 255000u);
}

TEST_F(WTTrayIconTest, AReturningTrayGetsTheVisibleIconsBack)
{
    TFailingIcon broken;
    TWTrayIcon shown, hidden;
    broken.SetVisible(true);
    shown.SetHint("back");
    shown.SetVisible(true);
    // Set only after the icon is in the tray, so the failure strikes during the restart and not
    // while it is first shown.
    broken.Fail = true;
    Fake.ClearCalls();

    TrayRestarted();
    uitest::ProcessEvents();

    EXPECT_EQ(CallsOf(broken, NIM_DELETE).size(), 1u);
    // An icon that was never made visible must cause no tray calls at all.
    EXPECT_TRUE(CallsOf(hidden, NIM_ADD).empty());
    EXPECT_TRUE(CallsOf(hidden, NIM_DELETE).empty());
    auto adds = CallsOf(shown, NIM_ADD);
    ASSERT_EQ(adds.size(), 1u);  // the broken icon did not stop it
    EXPECT_EQ(adds[0].Data.Tip, "back");
    ASSERT_EQ(CallsOf(shown, NIM_DELETE).size(), 1u);
    EXPECT_TRUE(shown.Visible());
    broken.Fail = false;
}

}  // namespace
